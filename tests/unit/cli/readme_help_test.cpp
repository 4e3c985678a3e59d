// What the README tells a user to run is what --help shows: every command
// of its shell examples is listed by the root's help, and every flag given
// to it is listed by that command's help. A command or flag hidden from the
// help, or renamed, while the README still uses it fails here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "assets/release_assets.hpp"
#include "cli/root.hpp"
#include "support/test_environment.hpp"

namespace orvane::cli {
namespace {

// A "kubectl orvane" command line of a shell example: its command and flags.
struct ExampleLine {
  std::string text;
  std::string command;
  std::vector<std::string> flags;
};

std::vector<ExampleLine> readmeExampleLines() {
  const char* source = std::getenv("ORVANE_SOURCE_DIR");
  EXPECT_NE(source, nullptr) << "ORVANE_SOURCE_DIR is not set";
  std::ifstream in(std::string(source != nullptr ? source : ".") + "/README.md");
  std::vector<ExampleLine> lines;
  std::string line;
  std::string joined;
  bool inShell = false;
  const std::regex invocation(R"(^kubectl orvane ([a-z][a-z-]*)(.*)$)");
  const std::regex flag(R"((^|\s)(--[a-z][a-z-]*))");
  while (std::getline(in, line)) {
    if (line.starts_with("```")) {
      inShell = line == "```sh";
      continue;
    }
    if (!inShell) continue;
    // A line ending in a backslash goes on on the next one.
    joined += line;
    if (joined.ends_with("\\")) {
      joined.pop_back();
      continue;
    }
    std::string text = std::exchange(joined, "");
    text = text.substr(0, text.find('#'));
    std::smatch match;
    if (!std::regex_match(text, match, invocation)) continue;
    ExampleLine example{text, match[1], {}};
    const std::string rest = match[2];
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), flag); it != std::sregex_iterator(); ++it)
      example.flags.push_back((*it)[2]);
    lines.push_back(std::move(example));
  }
  return lines;
}

std::string helpOf(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream diagnostics;
  auto root = NewRoot(out, assets::releaseFS(), diagnostics, orvane::testing::testEnvironment());
  EXPECT_EQ(root->execute(args), 0) << out.str();
  return out.str();
}

TEST(ReadmeHelp, EveryCommandAndFlagTheReadmeUsesIsInTheHelp) {
  const auto lines = readmeExampleLines();
  ASSERT_GT(lines.size(), 10u) << "the README's shell examples were not found";
  const std::string rootHelp = helpOf({"--help"});
  std::size_t flagsChecked = 0;
  for (const auto& line : lines) {
    SCOPED_TRACE(line.text);
    EXPECT_NE(rootHelp.find("\n  " + line.command + " "), std::string::npos)
        << line.command << " is not listed by --help";
    const std::string help = helpOf({line.command, "--help"});
    for (const auto& flag : line.flags) {
      ++flagsChecked;
      EXPECT_NE(help.find("  " + flag + " "), std::string::npos)
          << flag << " is not shown by the help of " << line.command;
    }
  }
  EXPECT_GT(flagsChecked, 10u);
}

}  // namespace
}  // namespace orvane::cli
