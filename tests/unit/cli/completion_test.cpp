/*
 * Tests shell completion from both ends: the hidden request commands that answer what could follow
 * a half-typed line, and the scripts that make a shell send those requests. A request goes through
 * the same TestTree as a normal command line, and its answer is a list of candidates closed by a
 * line with a numeric directive. That answer goes to out for the shell to read, while explanations
 * for people go to diagnostics.
 */
#include "cli/completion.hpp"

#include <gtest/gtest.h>

#include "cli/completion_scripts.hpp"
#include "test_tree.hpp"

namespace orvane::cli {
namespace {

using test::TestTree;

TEST(CompleteRequest, AnswersCandidatesAndDirective) {
  struct Case {
    // The last word is the one being completed and may be empty, as in "completion" followed by
    // "", which asks for every subcommand.
    std::vector<std::string> words;  // after the request command
    // One candidate per line, a tab before its description, then a colon and the directive: 0 is
    // the default, 4 turns off file completion and 32 keeps the given order.
    std::string want;
    bool withDescriptions = true;
  };
  // In "after-N" the number counts the positional arguments before the word being completed. For
  // "x --verbose --count 3 y" and an empty word it is 2, because "3" belongs to --count. For
  // "--name=b" the candidate is the bare "beta", without the flag in front.
  const std::vector<Case> cases = {
      {{"p"}, "plain\tPlain command\nprobe\tProbe flags\n:4\n"},
      {{"p"}, "plain\nprobe\n:4\n", false},
      {{"h"}, "help\tHelp about any command\n:4\n"},
      // Hidden commands are not offered.
      {{"sec"}, ":4\n"},
      {{"completion", ""},
       "bash\tGenerate the autocompletion script for bash\nfish\tGenerate the autocompletion script for "
       "fish\nzsh\tGenerate the autocompletion script for zsh\n:4\n"},
      {{"help", "pr"}, "probe\tProbe flags\n:4\n"},
      // Flag names: hidden ones and those already given are left out.
      {{"probe", "--"},
       "--color\tuse colour\n--count\thow many\n--help\thelp for probe\n--name\ta name\n--verbose\tbe "
       "verbose\n:4\n"},
      {{"probe", "--name=x", "--co"}, "--color\tuse colour\n--count\thow many\n:4\n"},
      {{"probe", "-"},
       "--color\tuse colour\n--count\thow many\n--help\thelp for probe\n-h\thelp for probe\n--name\ta "
       "name\n--verbose\tbe verbose\n:4\n"},
      // Required flags come first, even without a dash.
      {{"needs", ""}, "--kubeconfig\twhich kubeconfig\n--output\twhere to write\n:0\n"},
      {{"needs", "--output=o", "--"}, "--kubeconfig\twhich kubeconfig\n:4\n"},
      // A flag's value, after a space or an equals sign, comes from its hook.
      {{"probe", "--name", ""}, "alpha\nbeta\n:4\n"},
      {{"probe", "--name=b"}, "beta\n:4\n"},
      {{"probe", "--verbose", "--name", "a"}, "alpha\n:4\n"},
      // Positional arguments come from the command's hook, flags removed.
      {{"probe", "x", "--verbose", "--count", "3", "y", ""}, "after-2\tpositional\n:32\n"},
      // A true/false flag takes no value: the word after it is an argument.
      {{"probe", "--verbose", "a"}, "after-0\tpositional\n:32\n"},
      // After "--" nothing is a flag any more.
      {{"probe", "--", "-"}, "after-0\tpositional\n:32\n"},
      // Asking for help ends completion.
      {{"probe", "--help", ""}, ":4\n"},
      // Lines that name nothing, or carry malformed flags, give nothing.
      {{"nope", "x", ""}, ":0\n"},
      {{"probe", "--count=z", ""}, ":0\n"},
      {{"probe", "--nope=", ""}, ":0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    TestTree tree;
    std::vector<std::string> args{c.withDescriptions ? "__complete" : "__completeNoDesc"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    // Even a line that makes no sense exits with 0; the shell learns of it only through an answer
    // without candidates.
    EXPECT_EQ(tree.run(args), 0);
    EXPECT_EQ(tree.out.str(), c.want);
    // Completing a line must never run the command that the line names.
    EXPECT_EQ(tree.seen.command, "");
  }
}

TEST(CompleteRequest, ExplainsOnTheDiagnosticsStreamOnly) {
  TestTree tree;
  EXPECT_EQ(tree.run({"__complete", "nope", "x", ""}), 0);
  EXPECT_EQ(tree.out.str(), ":0\n");
  // The list shows the finished words only; the empty word being completed is not in it.
  EXPECT_EQ(tree.diagnostics.str(),
            "[Error] unable to find a command for arguments: [nope x]\n"
            "Completion ended with directive: ShellCompDirectiveDefault\n");

  TestTree fine;
  EXPECT_EQ(fine.run({"__complete", "pl"}), 0);
  EXPECT_EQ(fine.diagnostics.str(), "Completion ended with directive: ShellCompDirectiveNoFileComp\n");
}

// A newline ends a candidate, so a second line of description would reach the shell as a candidate
// of its own.
TEST(CompleteRequest, DescriptionsKeepToOneLine) {
  TestTree tree;
  tree.root->addCommand(std::make_unique<Command>("multi", "first line\nsecond line  "))
      .setRun([](Command&, const std::vector<std::string>&) { return ok(); });
  EXPECT_EQ(tree.run({"__complete", "mu"}), 0);
  EXPECT_EQ(tree.out.str(), "multi\tfirst line\n:4\n");
}

// The directive is a sum of bits, named from the lowest up: 6 is 2 + 4 and 56 is 8 + 16 + 32. Zero
// has a name of its own, and 64 lies beyond the known bits.
TEST(DirectiveText, NamesEachBit) {
  const std::vector<std::pair<ShellCompDirective, std::string>> cases = {
      {0, "ShellCompDirectiveDefault"},
      {1, "ShellCompDirectiveError"},
      {6, "ShellCompDirectiveNoSpace, ShellCompDirectiveNoFileComp"},
      {56, "ShellCompDirectiveFilterFileExt, ShellCompDirectiveFilterDirs, ShellCompDirectiveKeepOrder"},
      {64, "ERROR: unexpected ShellCompDirective value: 64"},
  };
  for (const auto& [directive, want] : cases) {
    SCOPED_TRACE(directive);
    EXPECT_EQ(directiveText(directive), want);
  }
}

// Comparing with the generator functions proves only that the command picks the right shell and
// description setting; the loop after it looks at the scripts themselves.
TEST(CompletionCommand, PrintsTheScriptOfEachShell) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"completion", "bash"}, bashCompletionScript("prog", Descriptions::shown)},
      {{"completion", "bash", "--no-descriptions"}, bashCompletionScript("prog", Descriptions::hidden)},
      {{"completion", "zsh"}, zshCompletionScript("prog", Descriptions::shown)},
      {{"completion", "fish", "--no-descriptions"}, fishCompletionScript("prog", Descriptions::hidden)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TestTree tree;
    EXPECT_EQ(tree.run(c.args), 0);
    EXPECT_EQ(tree.out.str(), c.want);
  }
  // The scripts ask the program through the request command of their kind.
  for (const auto& script :
       {bashCompletionScript("prog", Descriptions::shown), zshCompletionScript("prog", Descriptions::shown),
        fishCompletionScript("prog", Descriptions::shown)}) {
    // The spaces matter: "__complete" is also the beginning of "__completeNoDesc", so without them
    // the search would accept the wrong request command.
    EXPECT_NE(script.find(" __complete "), std::string::npos);
    EXPECT_EQ(script.find("__completeNoDesc"), std::string::npos);
    for (const char* placeholder : {"@PROGRAM@", "@ID@", "@REQUEST@"}) {
      EXPECT_EQ(script.find(placeholder), std::string::npos) << placeholder;
    }
  }
  EXPECT_NE(bashCompletionScript("prog", Descriptions::hidden).find(" __completeNoDesc "), std::string::npos);
}

}  // namespace
}  // namespace orvane::cli
