/*
 * Checks where a command's examples appear in its help text. One root is built with a nested leaf
 * and a plain command, then run repeatedly with --help while the complete output is compared. The
 * root and the leaf set examples and the plain command does not, so both the placement and the
 * absence of the section are covered.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/command.hpp"
#include "cli/help.hpp"

namespace orvane::cli {
namespace {

// Gives a command something to run, which is why its usage shows a "[flags]" line.
Result<void> succeed(Command&, const std::vector<std::string>&) {
  return ok();
}

// Examples sit between the usage lines and the command listing, as kubectl
// and its plugins show them; a command without examples has no such section.
TEST(HelpExamples, ShownAfterUsageAndBeforeCommandsAndFlags) {
  std::ostringstream out;
  Command root("", "Test program");
  // The root's own name is empty, so "prog" in the usage lines comes from this display name.
  root.setDisplayName("prog");
  root.setOut(out);
  root.setErr(out);
  root.setExample("  # Run the leaf\n  prog group leaf --name x");
  root.setRun(succeed);
  auto leaf = std::make_unique<Command>("leaf", "Leaf command");
  leaf->addString("name", "", "a name");
  leaf->setExample("  prog group leaf --name x");
  leaf->setRun(succeed);
  auto group = std::make_unique<Command>("group", "Group of commands");
  // Ownership of the leaf passes to the group here, so the leaf must be fully set up before this
  // line.
  group->addCommand(std::move(leaf));
  root.addCommand(std::move(group));
  auto plain = std::make_unique<Command>("plain", "No examples");
  plain->setRun(succeed);
  root.addCommand(std::move(plain));

  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // The completion and help commands are listed although the test never adds them, and the list is
  // in alphabetical order. The indentation inside an example must come out as it was given.
  const std::vector<Case> cases = {
      {{"--help"},
       "Test program\n\nUsage:\n  prog [flags]\n  prog [command]\n\n"
       "Examples:\n  # Run the leaf\n  prog group leaf --name x\n\n"
       "Available Commands:\n"
       "  completion  Generate the autocompletion script for the specified shell\n"
       "  group       Group of commands\n"
       "  help        Help about any command\n"
       "  plain       No examples\n\n"
       "Flags:\n  -h, --help   help for prog\n\n"
       "Use \"prog [command] --help\" for more information about a command.\n"},
      {{"group", "leaf", "--help"},
       "Leaf command\n\nUsage:\n  prog group leaf [flags]\n\n"
       "Examples:\n  prog group leaf --name x\n\n"
       "Flags:\n  -h, --help          help for leaf\n      --name string   a name\n"},
      {{"plain", "--help"},
       "No examples\n\nUsage:\n  prog plain [flags]\n\nFlags:\n  -h, --help   help for plain\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The same root and stream serve all cases, so the text of the previous case has to be cleared
    // first.
    out.str("");
    EXPECT_EQ(root.execute(c.args), 0);
    EXPECT_EQ(out.str(), c.want);
  }
}

}  // namespace
}  // namespace orvane::cli
