/*
 * Checks the help text of a command tree and the ways of asking for it. The expected pages are
 * kept as whole strings and compared with what a fresh TestTree prints, so spacing, order and
 * defaults all count. The last test skips the tree and formats the flags of a single command
 * directly.
 */
#include "cli/help.hpp"

#include <gtest/gtest.h>

#include "test_tree.hpp"

namespace orvane::cli {
namespace {

using test::TestTree;

const std::string kRootHelp =
    "Test program\n"
    "\n"
    "Usage:\n"
    "  prog [flags]\n"
    "  prog [command]\n"
    "\n"
    "Available Commands:\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  failing     Always fails\n"
    "  help        Help about any command\n"
    "  needs       Needs flags\n"
    "  plain       Plain command\n"
    "  probe       Probe flags\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for prog\n"
    "\n"
    "Use \"prog [command] --help\" for more information about a command.\n";

// Flags are sorted by name, with the built-in help flag among them. A default appears only when it
// is not the empty value of its type: true, 7 and "dflt" are shown, while --verbose has none. Text
// defaults are quoted.
const std::string kProbeHelp =
    "Probe flags\n"
    "\n"
    "Usage:\n"
    "  prog probe [flags]\n"
    "\n"
    "Flags:\n"
    "      --color         use colour (default true)\n"
    "      --count int     how many (default 7)\n"
    "  -h, --help          help for probe\n"
    "      --name string   a name (default \"dflt\")\n"
    "      --verbose       be verbose\n";

// There is no "prog completion [flags]" usage line, unlike the root's, because this command only
// groups others.
const std::string kCompletionHelp =
    "Generate the autocompletion script for prog for the specified shell.\n"
    "See each sub-command's help for details on how to use the generated script.\n"
    "\n"
    "Usage:\n"
    "  prog completion [command]\n"
    "\n"
    "Available Commands:\n"
    "  bash        Generate the autocompletion script for bash\n"
    "  fish        Generate the autocompletion script for fish\n"
    "  zsh         Generate the autocompletion script for zsh\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for completion\n"
    "\n"
    "Use \"prog completion [command] --help\" for more information about a command.\n";

TEST(Help, PrintedForEveryWayOfAsking) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // An unknown topic still exits with 0 and prints the root's help without its description. The
  // first 14 characters are "Test program" (12) and two line breaks, so substr(14) starts at
  // "Usage:". In the "stray" case, help also wins over an extra argument.
  const std::vector<Case> cases = {
      {{}, kRootHelp},
      {{"--help"}, kRootHelp},
      {{"help"}, kRootHelp},
      {{"probe", "--help"}, kProbeHelp},
      {{"probe", "-h"}, kProbeHelp},
      {{"probe", "--name=x", "-h", "stray"}, kProbeHelp},
      {{"help", "probe"}, kProbeHelp},
      // Help wins over missing required flags and over running.
      {{"needs", "--help"},
       "Needs flags\n\nUsage:\n  prog needs [flags]\n\nFlags:\n  -h, --help                help for needs\n"
       "      --kubeconfig string   which kubeconfig\n      --output string       where to write\n"},
      // A command that only groups others shows its help.
      {{"completion"}, kCompletionHelp},
      {{"help", "nothing"}, "Unknown help topic [`nothing`]\n" + kRootHelp.substr(14)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A new tree for each case, so neither output nor the record of a run command carries over.
    TestTree tree;
    EXPECT_EQ(tree.run(c.args), 0);
    EXPECT_EQ(tree.out.str(), c.want);
    // An empty name shows that no command body ran while help was printed.
    EXPECT_EQ(tree.seen.command, "");
  }
}

// The longest visible flag, "      --first string", takes 20 columns and three blanks follow, so
// help text starts after column 23, as does its second line. For --on the help is empty, yet the
// blank before "(default true)" remains, giving 24. The hidden flag neither appears nor widens the
// column, and a default of 0 is not shown.
TEST(Help, FlagLinesAlignMultiLineHelpAndSkipHiddenFlags) {
  Command command("tool", "Tool");
  command.addString("first", "", "line one\nline two");
  command.addInt64("n", 0, "a number");
  command.addBool("on", true, "");
  command.addString("hidden-with-a-very-long-name", "", "never shown");
  command.markHidden("hidden-with-a-very-long-name");
  EXPECT_EQ(command.flags().usages(),
            "      --first string   line one\n"
            "                       line two\n"
            "      --n int          a number\n"
            "      --on              (default true)");
}

}  // namespace
}  // namespace orvane::cli
