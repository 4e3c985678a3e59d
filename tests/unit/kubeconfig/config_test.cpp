/*
 * Tests which kubeconfig files are in effect and how they merge into one Config. PathOptions turns
 * the variable's list, the home directory and an explicit file into an ordered list, and
 * loadConfig reads that list with earlier files taking priority. Real files in a temporary
 * directory are used, because the results depend on which paths exist.
 */
#include "kubeconfig/config.hpp"

#include <gtest/gtest.h>

#include "unit/kubeconfig/test_files.hpp"

namespace orvane::kubeconfig {
namespace {

using testing::TempDir;
using testing::writeText;

TEST(PathOptions, FilesInEffectAndTheFileForNewEntries) {
  TempDir dir;
  const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c");
  // Only b exists; a and c stay missing, and the choice of default file below rests on that.
  writeText(b, "");
  struct Case {
    const char* name;
    std::string variable;
    std::string explicitFile;
    std::vector<std::string> precedence;
    std::string defaultFile;
  };
  const std::string home = dir.path();
  // New entries go to the first file that exists, so a:b:c gives b although a is listed first.
  // With a:c nothing exists and the last path, c, is taken. Missing files still stay in the
  // loading list.
  const Case cases[] = {
      {"no variable: the home file", "", "", {home + "/.kube/config"}, home + "/.kube/config"},
      {"explicit file wins", a + ":" + b, c, {c}, c},
      {"single missing entry", a, "", {a}, a},
      {"first existing entry", a + ":" + b + ":" + c, "", {a, b, c}, b},
      {"none exists: the last", a + ":" + c, "", {a, c}, c},
      {"empty items and repeats dropped", "::" + a + "::" + b + ":" + a, "", {a, b}, b},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    auto options = PathOptions::fromValues(t.variable, home);
    options.explicitFile = t.explicitFile;
    EXPECT_EQ(options.loadingPrecedence(), t.precedence);
    EXPECT_EQ(options.defaultFilename(), t.defaultFile);
  }
}

TEST(LoadConfig, MergesLikeKubectl) {
  TempDir dir;
  writeText(dir.file("one"), R"(
clusters:
- name: shared
  cluster: {server: "https://one", certificate-authority: ca.pem}
users:
- name: alice
  user: {tokenFile: /abs/token}
)");
  writeText(dir.file("two/two"), R"(
current-context: from-two
clusters:
- name: shared
  cluster: {server: "https://two"}
- name: only-two
  cluster: {server: "https://only-two"}
users:
- name: bob
  user: {client-key: keys/bob.key, exec: {command: bin/plugin}}
- name: carol
  user: {exec: {command: plugin}}
)");
  writeText(dir.file("three"), "current-context: from-three\n");
  // The missing path in the middle must be skipped without an error.
  auto options = PathOptions::fromValues(
      dir.file("one") + ":" + dir.file("missing") + ":" + dir.file("two/two") + ":" + dir.file("three"), "");
  auto config = loadConfig(options);
  ASSERT_TRUE(config) << config.error().message();

  // The first file to define a name supplies the whole entry, so "shared" comes from one and the
  // later server is ignored. Relative paths are resolved against the directory of the file that
  // holds them, not the working directory.
  EXPECT_EQ(config->clusters.at("shared").body["server"], "https://one");
  EXPECT_EQ(config->clusters.at("shared").origin, dir.file("one"));
  EXPECT_EQ(config->clusters.at("shared").body["certificate-authority"], dir.file("ca.pem"));
  EXPECT_EQ(config->clusters.at("only-two").origin, dir.file("two/two"));
  EXPECT_EQ(config->users.at("alice").body["tokenFile"], "/abs/token");
  EXPECT_EQ(config->users.at("bob").body["client-key"], dir.file("two/keys/bob.key"));
  // A command with a slash is a path and is resolved like the other files; the bare name "plugin"
  // below must stay as it is, so that it can be looked up in PATH.
  EXPECT_EQ(config->users.at("bob").body["exec"]["command"], dir.file("two/bin/plugin"));
  EXPECT_EQ(config->users.at("carol").body["exec"]["command"], "plugin");
  // The first file that sets a context wins: one has none, two/two supplies it, and three comes
  // too late.
  EXPECT_EQ(config->currentContext, "from-two");
}

TEST(LoadConfig, ABrokenFileInTheListFailsNamingIt) {
  TempDir dir;
  writeText(dir.file("good"), "users: []\n");
  // The unclosed brace makes this a syntax error. One unreadable file must fail the whole load,
  // even though the file before it is good.
  writeText(dir.file("bad"), "users: {\n");
  auto config = loadConfig(PathOptions::fromValues(dir.file("good") + ":" + dir.file("bad"), ""));
  ASSERT_FALSE(config);
  EXPECT_TRUE(config.error().message().starts_with("error loading config file \"" + dir.file("bad") + "\""))
      << config.error().message();
}

}  // namespace
}  // namespace orvane::kubeconfig
