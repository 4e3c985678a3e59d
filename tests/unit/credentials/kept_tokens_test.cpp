// Tokens issued by a refresh whose write-back failed: answered all the same,
// kept for the entry's next call, taken up and written back by it.
#include "credentials/kept_tokens.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "credentials/kubeconfig_out.hpp"
#include "credentials/token_engine.hpp"
#include "kubeconfig/config.hpp"
#include "unit/credentials/token_test_support.hpp"
#include "unit/kubeconfig/test_files.hpp"

namespace orvane::credentials {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;
using std::chrono::seconds;
using testing::idTokenExpiringIn;
using testing::kNow;
using testing::RecordingFactory;
using testing::refreshAnswer;

// The kubeconfig sits below `blocker`, which is a plain file while the
// write-back is to fail and a directory once it is to succeed.
class KeptTokensTest : public ::testing::Test {
 protected:
  KeptTokensTest() {
    environment_.warnings = &warnings_;
    // The engine looks variables up through this function instead of the process environment.
    // Answering XDG_CACHE_HOME alone puts the kept-tokens file below the temporary directory,
    // whatever the machine running the test has set.
    environment_.variables = [this](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_CACHE_HOME") return cache_;
      return std::nullopt;
    };
    // With a plain file at this path, `blocker_ + "/config"` can be neither created nor opened, so
    // the write-back fails without any change to permissions.
    std::ofstream(blocker_) << "not a directory";
  }

  // The ID token has 30 seconds left, less than the engine's margin of 60, so a call with these
  // settings cannot be answered from the flags and needs newer tokens from somewhere. The refresh
  // token is what tells one state of the entry from another.
  tokenOIDCConfig settings(const std::string& refreshToken) const {
    tokenOIDCConfig config = testing::aliceSettings(idTokenExpiringIn(seconds(30)), "https://issuer.invalid",
                                                    "client-secret", kubeconfig_);
    config.refreshToken = refreshToken;
    return config;
  }

  // Makes the kubeconfig writable and writes the legacy entry a login leaves
  // with `refreshToken`.
  void unblockWithEntry(const std::string& refreshToken) {
    // The file has to go first, as a directory cannot be created under a name that is taken.
    fs::remove(blocker_);
    fs::create_directory(blocker_);
    OIDCOutConfig out = testing::loginEntry(settings(refreshToken));
    out.UserEntryOnly = true;
    ASSERT_TRUE(ModifyOIDCKubeConfig(out).has_value());
  }

  nlohmann::json entryConfig() const {
    return testing::aliceUserEntry(kubeconfig_)["auth-provider"]["config"];
  }

  // The path depends on the kubeconfig path, the user and the environment, so this yields the file
  // the engine uses for alice.
  std::string keptFile() const { return *keptTokensPath(kubeconfig_, "alice", environment_.variables); }

  // The order of the members matters: they are initialised from top to bottom, `cache_` and
  // `blocker_` from `dir_`, `kubeconfig_` from `blocker_`, and `environment_` from `clock_`.
  kubeconfig::testing::TempDir dir_;
  std::string cache_ = dir_.file("cache");
  std::string blocker_ = dir_.file("blocker");
  std::string kubeconfig_ = blocker_ + "/config";
  FixedClock clock_{std::chrono::system_clock::time_point(kNow)};
  std::ostringstream warnings_;
  TokenEngineEnvironment environment_ = testing::engineEnvironment(clock_);
};

TEST_F(KeptTokensTest, AFailedWriteBackAnswersKeepsAndTheNextCallWritesBack) {
  const std::string issued = idTokenExpiringIn(minutes(60), "alice-2");
  RecordingFactory refresh(refreshAnswer(issued, "access-2", "refresh-2", minutes(60)));
  const auto first = generateOIDCExecCredentialStatus(refresh.factory(), settings("refresh-1"), environment_);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->token, issued) << "the fresh credential is answered all the same";
  EXPECT_EQ(refresh.calls().size(), 1u);

  ASSERT_TRUE(fs::exists(keptFile()));
  EXPECT_EQ(keptFile().rfind(cache_ + "/brovia/orvane/kept-tokens/", 0), 0u) << keptFile();
  struct stat info {};
  ASSERT_EQ(::stat(keptFile().c_str(), &info), 0);
  // The mask leaves the permission bits. The file holds a refresh token, so nobody but its owner
  // may read it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string warning = warnings_.str();
  EXPECT_NE(warning.find("unable to update kubeconfig with latest tokens"), std::string::npos) << warning;
  EXPECT_NE(warning.find("are kept in " + keptFile()), std::string::npos) << warning;
  EXPECT_EQ(warning.find("refresh-2"), std::string::npos) << "no secret in the warning";
  EXPECT_EQ(warning.find(issued), std::string::npos) << "no secret in the warning";

  // The entry still holds the spent refresh token: the next call takes the
  // kept tokens up without presenting it again, and writes them back.
  unblockWithEntry("refresh-1");
  // This factory answers with an error, so a refresh attempted here would make the call fail as
  // well as show up in the recorded calls.
  RecordingFactory noRefresh(fail("the spent refresh token must not be presented"));
  const auto next =
      generateOIDCExecCredentialStatus(noRefresh.factory(), settings("refresh-1"), environment_);
  ASSERT_TRUE(next.has_value()) << next.error().message();
  EXPECT_EQ(next->token, issued);
  EXPECT_TRUE(noRefresh.calls().empty());
  EXPECT_EQ(entryConfig()["refresh-token"], "refresh-2");
  EXPECT_EQ(entryConfig()["id-token"], issued);
  EXPECT_FALSE(fs::exists(keptFile())) << "removed once written";
}

TEST_F(KeptTokensTest, KeptTokensAreDroppedOnceTheEntryHoldsOtherTokens) {
  // Kept tokens are stored with the hash of the refresh token they replaced, here refresh-1. They
  // apply while the entry still holds that token; once it holds refresh-9 the hashes differ and
  // the engine must neither answer with them nor write them back.
  ASSERT_TRUE(
      keepTokens(keptFile(), KeptTokens{EntryTokens{idTokenExpiringIn(minutes(60)), "refresh-2", "", {}},
                                        refreshTokenHash("refresh-1")}));
  // A new login wrote other tokens since: the kept ones are stale.
  unblockWithEntry("refresh-9");
  const std::string issued = idTokenExpiringIn(minutes(60), "alice-3");
  RecordingFactory refresh(refreshAnswer(issued, "access-3", "refresh-10", minutes(60)));
  const auto status =
      generateOIDCExecCredentialStatus(refresh.factory(), settings("refresh-9"), environment_);
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(status->token, issued);
  ASSERT_EQ(refresh.calls().size(), 1u);
  // The refresh must spend the token of the new login, not the kept refresh-2.
  EXPECT_EQ(refresh.calls()[0].config.refreshToken, "refresh-9");
  EXPECT_EQ(entryConfig()["refresh-token"], "refresh-10");
  EXPECT_FALSE(fs::exists(keptFile()));
  // Dropping stale tokens is normal operation and must not warn the user.
  EXPECT_EQ(warnings_.str(), "");
}

TEST(KeptTokensPath, FollowsTheCacheDirectoryAndHidesTheNames) {
  const auto lookup = [](std::optional<std::string> xdg, std::optional<std::string> home) {
    // The values are captured by copy, as the returned function outlives the parameters of
    // `lookup`. Any name other than XDG_CACHE_HOME gets the home directory.
    return [xdg, home](std::string_view name) { return name == "XDG_CACHE_HOME" ? xdg : home; };
  };
  const auto path = keptTokensPath("/k/config", "../../alice", lookup("/xdg", "/home/a"));
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->rfind("/xdg/brovia/orvane/kept-tokens/", 0), 0u) << *path;
  // A user name may contain slashes and dots, so it must not reach the path in readable form.
  EXPECT_EQ(path->find("alice"), std::string::npos);
  // The XDG rules call for ignoring a relative cache directory, so the path falls back to .cache
  // below the home directory. With neither variable there is no place to keep tokens, and the
  // result is empty.
  EXPECT_EQ(keptTokensPath("/k/config", "alice", lookup("relative", "/home/a"))->rfind("/home/a/.cache/", 0),
            0u);
  EXPECT_FALSE(keptTokensPath("/k/config", "alice", lookup(std::nullopt, std::nullopt)).has_value());
}

}  // namespace
}  // namespace orvane::credentials
