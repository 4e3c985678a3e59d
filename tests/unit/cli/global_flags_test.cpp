// Flags defined once on the root for every command (kubectl's `-v`): parsed
// wherever they stand, handed to the root's hook before the command runs,
// listed in the root's help only, and offered by completion.
#include <gtest/gtest.h>

#include "cli/completion.hpp"
#include "test_tree.hpp"

namespace orvane::cli {
namespace {

using test::TestTree;

// The test tree with a verbosity flag on its root and a hook that notes the
// level and the command it ran before.
struct GlobalTree : TestTree {
  std::int64_t level = -1;
  std::string before;

  GlobalTree() {
    root->addGlobalFlag(Flag{.name = "v",
                             .shorthand = 'v',
                             .type = FlagType::int64,
                             .help = "number for the log level verbosity",
                             .defaultValue = std::int64_t{0},
                             .valueName = "Level"});
    root->setBeforeRun([this](Command& self) -> Result<void> {
      TRY_ASSIGN(level, self.getInt64("v"));
      before = self.name();
      return ok();
    });
  }
};

TEST(GlobalFlags, ParsedInEveryFormAndPlaceBeforeTheCommandRuns) {
  struct Case {
    std::vector<std::string> args;
    std::int64_t wantLevel;
    std::string wantCommand;  // as the command saw itself run
  };
  const std::vector<Case> cases = {
      {{"plain"}, 0, "plain"},
      {{"plain", "-v", "4"}, 4, "plain"},
      {{"plain", "-v=4"}, 4, "plain"},
      {{"plain", "-v4"}, 4, "plain"},
      {{"plain", "--v=7"}, 7, "plain"},
      {{"plain", "--v", "2"}, 2, "plain"},
      {{"-v", "3", "plain"}, 3, "plain"},
      {{"--v=5", "probe", "x", "--name=n"}, 5, "probe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    GlobalTree tree;
    ASSERT_EQ(tree.run(c.args), 0) << tree.out.str();
    EXPECT_EQ(tree.level, c.wantLevel);
    EXPECT_EQ(tree.seen.command, c.wantCommand);
    EXPECT_EQ(tree.before, c.wantCommand);
  }

  GlobalTree bad;
  EXPECT_EQ(bad.run({"plain", "-v", "x"}), 1);
  EXPECT_TRUE(bad.out.str().starts_with("Error: invalid argument \"x\" for \"-v, --v\" flag: "))
      << bad.out.str();
  EXPECT_EQ(bad.seen.command, "");
  EXPECT_EQ(bad.before, "") << "the hook runs only for a command line that parsed";
}

TEST(GlobalFlags, ListedInTheRootsHelpAndOfferedByCompletion) {
  GlobalTree root;
  ASSERT_EQ(root.run({"--help"}), 0);
  EXPECT_NE(root.out.str().find("\nFlags:\n  -h, --help   help for prog\n\nGlobal Flags:\n"
                                "  -v, --v Level   number for the log level verbosity\n"),
            std::string::npos)
      << root.out.str();

  // A command's own help keeps to its own flags, byte for byte as without.
  TestTree without;
  ASSERT_EQ(without.run({"plain", "--help"}), 0);
  GlobalTree with;
  ASSERT_EQ(with.run({"plain", "--help"}), 0);
  EXPECT_EQ(with.out.str(), without.out.str());

  GlobalTree completion;
  ASSERT_EQ(completion.run({"__completeNoDesc", "plain", "-"}), 0);
  EXPECT_EQ(completion.out.str(), "--help\n-h\n--v\n-v\n:4\n");
}

}  // namespace
}  // namespace orvane::cli
