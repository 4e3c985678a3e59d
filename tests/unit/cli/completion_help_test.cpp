/*
 * Checks the help of the bash, zsh and fish completion commands, which must name the program in
 * the install instructions and contain no unfilled placeholder.
 */
#include <gtest/gtest.h>

#include "test_tree.hpp"

namespace orvane::cli {
namespace {

using test::TestTree;

// Regression: the zsh help told users to save the script as "_%s".
TEST(CompletionHelp, ShellHelpNamesTheProgramAndLeavesNoPlaceholder) {
  struct Case {
    std::string shell;
    std::string mentions;
  };
  const std::vector<Case> cases = {
      {"bash", "prog completion bash > ~/.local/share/bash-completion/completions/prog"},
      {"zsh", "\"_prog\" into a directory of your $fpath"},
      {"fish", "prog completion fish > ~/.config/fish/completions/prog.fish"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    TestTree tree;
    EXPECT_EQ(tree.run({"completion", c.shell, "--help"}), 0);
    const std::string help = tree.out.str();
    EXPECT_NE(help.find(c.mentions), std::string::npos) << help;
    // Both placeholder styles are searched for, since either one left over would reach the user as
    // literal text.
    EXPECT_EQ(help.find("%s"), std::string::npos) << help;
    EXPECT_EQ(help.find("@PROGRAM@"), std::string::npos) << help;
  }
}

}  // namespace
}  // namespace orvane::cli
