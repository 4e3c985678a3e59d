/*
 * Runs whole command lines through a small command tree and compares the exit status, the two
 * output streams and what the command that ran recorded about its flags and arguments. Most tests
 * loop over a table and build a new TestTree for each row, because parsed flags and recorded
 * values stay in the tree after a run. Between them they fix how flags are read, which errors are
 * printed and where, and how flag values are looked up by name afterwards.
 */
#include "cli/command.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/format.hpp"
#include "test_tree.hpp"

namespace orvane::cli {
namespace {

using test::Seen;
using test::TestTree;

// The first row gives the defaults that the others build on: name "dflt", verbose false, color
// true and count 7. The value starts after the first equals sign, so "--name=a=b" sets "a=b", and
// "--name=" sets an empty string instead of keeping the default.
TEST(CommandParser, FlagForms) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(const Seen&)> check;
  };
  const std::vector<Case> cases = {
      {{"probe"},
       [](const Seen& s) {
         EXPECT_EQ(s.name, "dflt");
         EXPECT_FALSE(s.verbose);
         EXPECT_TRUE(s.color);
         EXPECT_EQ(s.count, 7);
       }},
      {{"probe", "--name=x"}, [](const Seen& s) { EXPECT_EQ(s.name, "x"); }},
      {{"probe", "--name", "x"}, [](const Seen& s) { EXPECT_EQ(s.name, "x"); }},
      {{"probe", "--name="}, [](const Seen& s) { EXPECT_EQ(s.name, ""); }},
      {{"probe", "--name=a=b"}, [](const Seen& s) { EXPECT_EQ(s.name, "a=b"); }},
      // A flag that takes a value takes the next word, whatever it looks like.
      {{"probe", "--name", "--verbose"},
       [](const Seen& s) {
         EXPECT_EQ(s.name, "--verbose");
         // Still false, which shows that the word was used up as the value and not parsed a second
         // time as a flag.
         EXPECT_FALSE(s.verbose);
       }},
      {{"probe", "--verbose"}, [](const Seen& s) { EXPECT_TRUE(s.verbose); }},
      {{"probe", "--color=false"}, [](const Seen& s) { EXPECT_FALSE(s.color); }},
      {{"probe", "--color=0"}, [](const Seen& s) { EXPECT_FALSE(s.color); }},
      {{"probe", "--verbose=T"}, [](const Seen& s) { EXPECT_TRUE(s.verbose); }},
      // A bare true/false flag never takes the next word as its value.
      {{"probe", "--color", "false"},
       [](const Seen& s) {
         EXPECT_TRUE(s.color);
         // This is the telling check: color is true by default, so only the leftover "false" among
         // the arguments proves that the flag did not take it.
         EXPECT_EQ(s.args, std::vector<std::string>{"false"});
       }},
      {{"probe", "--count=0x10"}, [](const Seen& s) { EXPECT_EQ(s.count, 16); }},
      {{"probe", "--count", "-5"}, [](const Seen& s) { EXPECT_EQ(s.count, -5); }},
      {{"probe", "--secret=s"}, [](const Seen& s) { EXPECT_EQ(s.secret, "s"); }},
      // Flags may stand between positional arguments; "--" ends the flags.
      {{"probe", "a", "--verbose", "b", "--", "--name=z", "-h"},
       [](const Seen& s) {
         EXPECT_TRUE(s.verbose);
         EXPECT_EQ(s.name, "dflt");
         // The "--" itself is dropped, and the "-h" behind it is handed over as plain text instead
         // of asking for help.
         EXPECT_EQ(s.args, (std::vector<std::string>{"a", "b", "--name=z", "-h"}));
       }},
      // The last of repeated flags wins.
      {{"probe", "--name=a", "--name=b"}, [](const Seen& s) { EXPECT_EQ(s.name, "b"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TestTree tree;
    // Parse errors are printed on out, so its text explains an unexpected status.
    EXPECT_EQ(tree.run(c.args), 0) << tree.out.str();
    EXPECT_EQ(tree.out.str(), "");
    EXPECT_EQ(tree.seen.command, "probe");
    c.check(tree.seen);
  }
}

// The texts are compared in full, line ends included, and the number and true/false errors carry
// the wording of Go's strconv package. Because the test tree silences usage, a bad flag gives the
// error line alone.
TEST(CommandParser, ErrorsArePrintedOnOutputWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string wantOut;
  };
  // 9223372036854775808 is 2^63, one more than an int64 can hold, so it is reported as out of
  // range and not as bad syntax. Missing required flags share one message, which leaves out those
  // already given. "plian" is close enough to "plain" for a suggestion, while "nope" resembles no
  // command.
  const std::vector<Case> cases = {
      {{"probe", "--count=abc"},
       "Error: invalid argument \"abc\" for \"--count\" flag: strconv.ParseInt: parsing \"abc\": invalid "
       "syntax\n"},
      {{"probe", "--count", "9223372036854775808"},
       "Error: invalid argument \"9223372036854775808\" for \"--count\" flag: strconv.ParseInt: parsing "
       "\"9223372036854775808\": value out of range\n"},
      {{"probe", "--verbose=yes"},
       "Error: invalid argument \"yes\" for \"--verbose\" flag: strconv.ParseBool: parsing \"yes\": invalid "
       "syntax\n"},
      {{"probe", "-h=maybe"},
       "Error: invalid argument \"maybe\" for \"-h, --help\" flag: strconv.ParseBool: parsing \"maybe\": "
       "invalid "
       "syntax\n"},
      {{"probe", "--name"}, "Error: flag needs an argument: --name\n"},
      {{"probe", "--nope"}, "Error: unknown flag: --nope\n"},
      {{"probe", "--nope=1"}, "Error: unknown flag: --nope\n"},
      {{"probe", "-x"}, "Error: unknown shorthand flag: 'x' in -x\n"},
      {{"probe", "---name"}, "Error: bad flag syntax: ---name\n"},
      {{"plain", "extra"}, "Error: unknown command \"extra\" for \"prog plain\"\n"},
      {{"plain", "--", "extra"}, "Error: unknown command \"extra\" for \"prog plain\"\n"},
      {{"needs"}, "Error: required flag(s) \"kubeconfig\", \"output\" not set\n"},
      {{"needs", "--output=o"}, "Error: required flag(s) \"kubeconfig\" not set\n"},
      {{"failing"}, "Error: boom happened\n"},
      {{"nope"}, "Error: unknown command \"nope\" for \"prog\"\nRun 'prog --help' for usage.\n"},
      {{"plian"},
       "Error: unknown command \"plian\" for \"prog\"\n\nDid you mean this?\n\tplain\n\nRun 'prog --help' "
       "for "
       "usage.\n"},
      // Hidden commands are never suggested.
      {{"secretcmdd"}, "Error: unknown command \"secretcmdd\" for \"prog\"\nRun 'prog --help' for usage.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TestTree tree;
    EXPECT_EQ(tree.run(c.args), 1);
    EXPECT_EQ(tree.out.str(), c.wantOut);
    // Ordinary errors must not appear on the second stream as well; only echoing or a hint puts
    // text there.
    EXPECT_EQ(tree.diagnostics.str(), "");
  }
}

// A hint is printed on diagnostics whether or not errors are echoed, and echoing repeats the error
// line there ahead of the hint.
TEST(CommandParser, HintsAndEchoedErrorsGoToDiagnosticsOnly) {
  struct Case {
    std::string name;
    bool echo;
    std::string hint;
    std::string wantDiagnostics;
  };
  const std::vector<Case> cases = {
      {"hint", false, "free the port", "hint: free the port\n"},
      {"echoed error with a hint", true, "free the port", "Error: serve: port taken\nhint: free the port\n"},
      {"echoed error without a hint", true, "", "Error: serve: port taken\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestTree tree;
    auto command = std::make_unique<Command>("serve", "Serves");
    command->setEchoErrors(c.echo);
    // The lambda refers to the loop's current case, which is sound because the command runs within
    // the same iteration.
    command->setRun([&](Command&, const std::vector<std::string>&) -> Result<void> {
      const Error err("port taken");
      // The hint is attached to the inner error and then wrapped by errorf, so the case also
      // proves that a hint survives wrapping without entering the message text.
      return fail(errorf("serve: %v", c.hint.empty() ? err : err.withHint(c.hint)));
    });
    tree.root->addCommand(std::move(command));
    EXPECT_EQ(tree.run({"serve"}), 1);
    // The same for every case: neither the hint nor the echo setting may change what goes to out.
    EXPECT_EQ(tree.out.str(), "Error: serve: port taken\n");
    EXPECT_EQ(tree.diagnostics.str(), c.wantDiagnostics);
  }
}

// Being hidden keeps a command out of suggestions but not from being run by name, and required
// flags are satisfied by either form of giving a value.
TEST(CommandParser, RunsHiddenAndRequiredFlagCommands) {
  struct Case {
    std::vector<std::string> args;
    std::string wantCommand;
  };
  const std::vector<Case> cases = {
      {{"secretcmd"}, "secretcmd"},
      {{"needs", "--output", "o", "--kubeconfig=k"}, "needs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TestTree tree;
    EXPECT_EQ(tree.run(c.args), 0) << tree.out.str();
    EXPECT_EQ(tree.seen.command, c.wantCommand);
  }
}

// Lookups are strict: an undefined name and a wrong type give different errors, and no value is
// converted, so the int64 "count" cannot be read as a string.
TEST(CommandParser, ReadingFlagsByNameChecksNameAndType) {
  TestTree tree;
  ASSERT_EQ(tree.run({"probe"}), 0);
  // The pointer refers to a command owned by the tree, so it is good only as long as the tree
  // lives.
  Command* probe = tree.root->findSubcommand("probe");
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->getString("missing").error().message(), "flag accessed but not defined: missing");
  EXPECT_EQ(probe->getBool("name").error().message(), "trying to get bool value of flag of type string");
  EXPECT_EQ(probe->getInt64("verbose").error().message(), "trying to get int64 value of flag of type bool");
  EXPECT_EQ(probe->getString("count").error().message(), "trying to get string value of flag of type int64");
  EXPECT_FALSE(probe->changed("name"));

  // changed() tells whether the flag was given, not whether its value differs: "--name=dflt"
  // repeats the default and still counts as changed.
  TestTree given;
  ASSERT_EQ(given.run({"probe", "--name=dflt"}), 0);
  EXPECT_TRUE(given.root->findSubcommand("probe")->changed("name"));
}

TEST(CommandParser, UsageFollowsErrorsUnlessSilenced) {
  TestTree tree;
  // Set on the root, yet it takes effect for an error in the subcommand "plain".
  tree.root->setSilenceUsage(false);
  EXPECT_EQ(tree.run({"plain", "--nope"}), 1);
  EXPECT_EQ(tree.out.str(),
            "Error: unknown flag: --nope\nUsage:\n  prog plain [flags]\n\nFlags:\n  -h, --help   help for "
            "plain\n\n");
}

}  // namespace
}  // namespace orvane::cli
