/*
 * Runs the whole command tree in process and compares exit status and printed text with what a
 * user should see. Each Program ties a fresh root command to two string streams: results, help and
 * errors are expected on the first, and the second must stay empty wherever it is checked. The
 * expected release notes come from the source tree, so ORVANE_SOURCE_DIR has to name it. Output
 * adds up in the streams, so tests that run several command lines build a Program for each.
 */
#include "cli/root.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "assets/release_assets.hpp"
#include "cli/version.hpp"
#include "support/test_environment.hpp"

namespace orvane::cli {
namespace {

// An unset variable is recorded as a failure, but the function goes on with "." because building a
// std::string from a null pointer is undefined.
std::string releaseNotesFromSource() {
  const char* source = std::getenv("ORVANE_SOURCE_DIR");
  EXPECT_NE(source, nullptr) << "ORVANE_SOURCE_DIR is not set";
  std::ifstream in(std::string(source != nullptr ? source : ".") + "/assets/release/release_notes");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty());
  return text.str();
}

// The streams stand before root because members are initialised in declaration order and NewRoot
// is handed both of them; root is also destroyed first, while they still exist.
struct Program {
  std::ostringstream out;
  std::ostringstream diagnostics;
  std::unique_ptr<Command> root;

  explicit Program(const embedded::FS& fs)
      : root(NewRoot(out, fs, diagnostics, orvane::testing::testEnvironment())) {}
};

TEST(Version, PrintsVersionAndTheEmbeddedReleaseNotes) {
  Program program(assets::releaseFS());
  EXPECT_EQ(program.root->execute({"version"}), 0);
  // The notes must match the source file byte for byte, followed by one newline that the command
  // adds.
  EXPECT_EQ(program.out.str(),
            "Current Version: v1.5.0\n\nRelease Notes\n\n" + releaseNotesFromSource() + "\n");
  EXPECT_EQ(program.diagnostics.str(), "");
}

TEST(Version, MissingNotesFailAfterTheHeadings) {
  const embedded::FS empty({});
  Program program(empty);
  EXPECT_EQ(program.root->execute({"version"}), 1);
  const std::string out = program.out.str();
  const std::string headings = "Current Version: v1.5.0\n\nRelease Notes\n\n";
  EXPECT_EQ(out.substr(0, headings.size()), headings);
  const std::string error = "Error: unable to open release notes file: failed to open file: ";
  EXPECT_EQ(out.substr(headings.size(), error.size()), error);
  EXPECT_EQ(out.back(), '\n');
  // Counting starts after the headings, which hold newlines of their own. One newline from there
  // on means the error is a single line.
  EXPECT_EQ(std::count(out.begin() + static_cast<std::ptrdiff_t>(headings.size()), out.end(), '\n'), 1)
      << "no usage text after the error";
}

TEST(Root, ShowsItsHelpWithoutACommand) {
  // The output of "help" is the yardstick: no arguments, -h and --help must print exactly the same
  // text further down.
  Program reference(assets::releaseFS());
  ASSERT_EQ(reference.root->execute({"help"}), 0);
  const std::string help = reference.out.str();
  const std::string head =
      "Configure kubectl with identity credentials for Kubernetes clusters\n"
      "\n"
      "Usage:\n"
      "  kubectl-orvane [flags]\n"
      "  kubectl-orvane [command]\n"
      "\n"
      "Available Commands:\n";
  EXPECT_EQ(help.substr(0, head.size()), head);
  EXPECT_NE(help.find("\n  version "), std::string::npos);
  EXPECT_NE(help.find(" Print version information\n"), std::string::npos);
  EXPECT_NE(help.find("\nFlags:\n  -h, --help   help for kubectl-orvane\n"), std::string::npos);
  // The pattern is the start of a command's row in the list, so the same word elsewhere in the
  // help does not count.
  for (const char* hidden : {"token", "__complete"}) {
    EXPECT_EQ(help.find(std::string("\n  ") + hidden + " "), std::string::npos) << hidden;
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-h"}, {"--help"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Program program(assets::releaseFS());
    EXPECT_EQ(program.root->execute(args), 0);
    EXPECT_EQ(program.out.str(), help);
  }
}

TEST(Root, ParserErrorsGoToTheWriter) {
  struct Case {
    std::vector<std::string> args;
    std::string wantOut;
  };
  const std::vector<Case> cases = {
      {{"version", "x"}, "Error: unknown command \"x\" for \"kubectl-orvane version\"\n"},
      {{"version", "--short"}, "Error: unknown flag: --short\n"},
      {{"nope"},
       "Error: unknown command \"nope\" for \"kubectl-orvane\"\nRun 'kubectl-orvane --help' for usage.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Program program(assets::releaseFS());
    EXPECT_EQ(program.root->execute(c.args), 1);
    EXPECT_EQ(program.out.str(), c.wantOut);
    EXPECT_EQ(program.diagnostics.str(), "");
  }
  Program program(assets::releaseFS());
  EXPECT_EQ(program.root->execute({"version", "--help"}), 0);
  EXPECT_EQ(
      program.out.str(),
      "Print version information\n\nUsage:\n  kubectl-orvane version [flags]\n\nFlags:\n  -h, --help   help "
      "for version\n");
}

TEST(Root, HelpThatCannotBeWrittenIsAnError) {
  Program program(assets::releaseFS());
  std::ostringstream broken;
  // With badbit set every write to the stream fails, so the help has nowhere to go and rootMain
  // must return an error instead of success.
  broken.setstate(std::ios::badbit);
  program.root->setOut(broken);
  const auto shown = rootMain(*program.root);
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error().message(), "failed to show help text: cannot write to the output stream");
}

}  // namespace
}  // namespace orvane::cli
