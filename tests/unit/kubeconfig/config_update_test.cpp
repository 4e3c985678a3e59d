/*
 * Tests the cycle of locking, loading, changing and committing kubeconfig files. A ConfigUpdate
 * session takes the locks first, hands out the merged Config, and on commit writes each difference
 * back to the file it belongs to. The tests read the files again to check where changes landed,
 * that unrelated content, permissions and links survive, and that lock files are gone afterwards.
 * Each test works in its own temporary directory, since the outcome depends on the files that
 * exist there.
 */
#include "kubeconfig/config_update.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "kubeconfig/entries.hpp"
#include "platform/file_lock.hpp"
#include "unit/kubeconfig/test_files.hpp"

namespace orvane::kubeconfig {
namespace {

using testing::exists;
using testing::permissions;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// Locks, loads, applies `change` and commits.
Result<void> update(const PathOptions& options, const std::function<void(Config&)>& change,
                    std::chrono::milliseconds wait = ConfigUpdate::kDefaultLockWait) {
  // Locking comes before loading so that no other holder of the lock can change the files between
  // the read and the write. A failed lock or load returns at once, so neither change nor commit
  // runs.
  TRY_ASSIGN(auto session, ConfigUpdate::lock(options, wait));
  TRY_ASSIGN(Config config, session.load());
  change(config);
  return session.commit(config);
}

// Uses EXPECT because ASSERT needs a function returning void. After a failed load the caller gets
// an empty Config.
Config reload(const PathOptions& options) {
  auto config = loadConfig(options);
  EXPECT_TRUE(config) << config.error().message();
  return config ? *config : Config{};
}

TEST(ConfigUpdate, EachChangeGoesToTheFileKubectlWouldChoose) {
  TempDir dir;
  const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c");
  writeText(a, "clusters:\n- name: ca\n  cluster: {server: https://a}\n");
  writeText(b, "users:\n- name: alice\n  user: {token: old}\n- name: bob\n  user: {token: bob}\n");
  const std::string untouched = "users:\n- name: alice\n  user: {token: shadowed}\n# a comment\n";
  writeText(c, untouched);
  // All three files exist, so a, the first, receives new entries. The name alice is in both b and
  // c, and b takes priority.
  const auto options = PathOptions::fromValues(a + ":" + b + ":" + c, "");

  ASSERT_TRUE(update(options, [](Config& config) {
    config.put(EntryKind::user, "alice", tokenAuthInfo("new"));
    config.put(EntryKind::user, "dave", tokenAuthInfo("dave"));
    config.users.erase("bob");
    config.currentContext = "ctx";
  }));

  // Changes follow the origin of each entry: alice is updated and bob removed in b, where they
  // were loaded from. The new user dave and the context, which no file had set, go to a.
  auto fileA = KubeconfigFile::read(a), fileB = KubeconfigFile::read(b);
  ASSERT_TRUE(fileA && fileB);
  EXPECT_EQ(*fileB->entry(EntryKind::user, "alice"), tokenAuthInfo("new"));
  EXPECT_EQ(fileB->entry(EntryKind::user, "bob"), nullptr);
  EXPECT_EQ(*fileA->entry(EntryKind::user, "dave"), tokenAuthInfo("dave"));
  EXPECT_EQ(fileA->currentContext(), "ctx");
  EXPECT_EQ(fileA->entry(EntryKind::cluster, "ca")->at("server"), "https://a");
  // The comparison is by bytes, comment included: a file without changes must not be rewritten,
  // and its shadowed alice must not be touched.
  EXPECT_EQ(readText(c), untouched);
  for (const auto& file : {a, b, c}) EXPECT_FALSE(exists(file + ".lock")) << file;
}

TEST(ConfigUpdate, RewriteKeepsWhatItDoesNotChangeAndRelativizesPaths) {
  TempDir dir;
  const std::string file = dir.file("kube/config");
  writeText(file, R"(apiVersion: v1
kind: Config
preferences: {colors: true, x-pref: 1}
extensions:
- name: top
  extension: {k: v}
clusters:
- name: other
  cluster: {server: "https://other", certificate-authority: certs/ca.pem, x-unknown: kept}
users:
- name: alice
  user: {client-certificate: /somewhere/else.pem}
)");
  PathOptions options = PathOptions::fromValues("", dir.path());
  options.explicitFile = file;
  ASSERT_TRUE(update(options, [&](Config& config) {
    // put replaces the whole body of the entry, so the old client-certificate must not remain
    // beside the new exec section.
    config.put(EntryKind::user, "alice",
               execAuthInfo({"client.authentication.k8s.io/v1beta1", dir.file("kube/plugin"), {"token"}}));
    config.put(EntryKind::user, "bob", {{"client-key", dir.file("kube/keys/bob.key")}, {"tokenFile", "/t"}});
    config.put(EntryKind::cluster, "new",
               {{"server", "https://new"}, {"certificate-authority", dir.file("ca")}});
  }));

  auto written = KubeconfigFile::read(file);
  ASSERT_TRUE(written) << written.error().message();
  const auto& doc = written->document();
  EXPECT_EQ(doc["preferences"], (nlohmann::json{{"colors", true}, {"x-pref", 1}}));
  EXPECT_EQ(doc["extensions"][0]["extension"]["k"], "v");
  EXPECT_EQ(written->entry(EntryKind::cluster, "other")->at("x-unknown"), "kept");
  // Loading turns this path into an absolute one, yet an entry that was not changed must keep its
  // original relative spelling on disk.
  EXPECT_EQ(written->entry(EntryKind::cluster, "other")->at("certificate-authority"), "certs/ca.pem");
  // The path lies outside the directory of the config file, so it stays absolute and is not
  // written as "../ca".
  EXPECT_EQ(written->entry(EntryKind::cluster, "new")->at("certificate-authority"), dir.file("ca"));
  const auto& alice = *written->entry(EntryKind::user, "alice");
  // The leading "./" is needed: a bare "plugin" would be taken for a command to look up in PATH
  // and would not resolve to this file on the next load.
  EXPECT_EQ(alice.at("exec").at("command"), "./plugin");
  EXPECT_FALSE(alice.contains("client-certificate"));
  EXPECT_EQ(written->entry(EntryKind::user, "bob")->at("client-key"), "keys/bob.key");
  // Read back through the loader, every path names the same file again.
  const Config config = reload(options);
  EXPECT_EQ(config.users.at("alice").body["exec"]["command"], dir.file("kube/plugin"));
  EXPECT_EQ(config.users.at("bob").body["client-key"], dir.file("kube/keys/bob.key"));
}

TEST(ConfigUpdate, PermissionsDirectoriesAndSymbolicLinks) {
  TempDir dir;
  // A new file in a new directory.
  PathOptions fresh = PathOptions::fromValues("", dir.path());
  // Nothing exists yet, so the home file is the target, and commit has to create the .kube
  // directory as well as the file. The file may hold tokens, hence the owner-only mode expected
  // below.
  ASSERT_TRUE(update(fresh, [](Config& config) { config.put(EntryKind::user, "u", tokenAuthInfo("t")); }));
  EXPECT_EQ(permissions(dir.file(".kube/config")), 0600u);
  EXPECT_EQ(permissions(dir.file(".kube")), 0755u);

  // An existing file keeps its bits.
  writeText(dir.file("shared"), "users: []\n");
  ::chmod(dir.file("shared").c_str(), 0640);
  // The mode 0640 differs from the 0600 of a new file, so a write that applied the default would
  // be noticed.
  ASSERT_TRUE(update(PathOptions::fromValues(dir.file("shared"), ""),
                     [](Config& config) { config.put(EntryKind::user, "u", tokenAuthInfo("t")); }));
  EXPECT_EQ(permissions(dir.file("shared")), 0640u);

  // A link stays a link and its target receives the write.
  writeText(dir.file("real/config"), "users: []\n");
  // The link text is relative and therefore counts from the directory of the link, not from the
  // working directory.
  std::filesystem::create_symlink("real/config", dir.file("link"));
  ASSERT_TRUE(update(PathOptions::fromValues(dir.file("link"), ""),
                     [](Config& config) { config.put(EntryKind::user, "v", tokenAuthInfo("t")); }));
  // Renaming a new file over the link's own path would replace the link and leave the target with
  // its old content.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link")));
  auto target = KubeconfigFile::read(dir.file("real/config"));
  ASSERT_TRUE(target);
  EXPECT_NE(target->entry(EntryKind::user, "v"), nullptr);
  EXPECT_FALSE(exists(dir.file("link.lock")));
}

TEST(ConfigUpdate, AHeldLockIsWaitedForThenNamedAndNothingChanges) {
  TempDir dir;
  const std::string file = dir.file("config");
  const std::string original = "users:\n- name: a\n  user: {token: x}\n";
  writeText(file, original);
  // Holding the lock file in the test plays the part of another process in the middle of an
  // update.
  auto held = file_lock::LockFile::acquire(file + ".lock", {});
  ASSERT_TRUE(held);

  // The short wait of 20 ms keeps the test quick, since the lock is not released while this call
  // waits.
  auto result = update(
      PathOptions::fromValues(file, ""),
      [](Config& config) { config.put(EntryKind::user, "a", tokenAuthInfo("y")); },
      std::chrono::milliseconds(20));
  ASSERT_FALSE(result);
  // The message must name the lock file and tell the user it can be removed after a crash, because
  // a leftover file would block later updates as well.
  EXPECT_NE(result.error().message().find(file + ".lock"), std::string::npos) << result.error().message();
  EXPECT_NE(result.error().message().find("crashed: remove it"), std::string::npos);
  EXPECT_EQ(readText(file), original);
  EXPECT_TRUE(exists(file + ".lock"));  // still the other holder's

  held->release();
  // The same change goes through once the lock is free, which shows that the failure came from the
  // lock alone.
  EXPECT_TRUE(update(PathOptions::fromValues(file, ""),
                     [](Config& config) { config.put(EntryKind::user, "a", tokenAuthInfo("y")); }));
  EXPECT_FALSE(exists(file + ".lock"));
}

TEST(ConfigUpdate, ABadFileIsLeftUntouchedAndUnlocked) {
  TempDir dir;
  const std::string file = dir.file("config");
  // This is well-formed YAML, but two users share a name, so an update could not tell which of
  // them to change.
  const std::string bad = "users:\n- name: a\n- name: a\n";
  writeText(file, bad);
  // The load fails, so the empty change is never called. The lock was already taken by then and
  // must be given up on this early return too, or the next update would wait for it in vain.
  auto result = update(PathOptions::fromValues(file, ""), [](Config&) {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "error loading config file \"" + file + "\": duplicate name \"a\" in \"users\"");
  EXPECT_EQ(readText(file), bad);
  EXPECT_FALSE(exists(file + ".lock"));
}

}  // namespace
}  // namespace orvane::kubeconfig
