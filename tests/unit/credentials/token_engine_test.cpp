// The OIDC token engine: when it answers from the flags, when it refreshes,
// what it writes back, and how concurrent refreshes of one entry coordinate.
#include "credentials/token_engine.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "credentials/combo_token.hpp"
#include "credentials/kubeconfig_out.hpp"
#include "credentials/refresh_lock.hpp"
#include "kubeconfig/config.hpp"
#include "platform/base64.hpp"
#include "support/scoped_environment.hpp"
#include "unit/credentials/token_test_support.hpp"
#include "unit/kubeconfig/test_files.hpp"

namespace orvane::credentials {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_seconds;
using testing::idTokenExpiringIn;
using testing::kNow;
using testing::RecordingFactory;
using testing::refreshAnswer;

// Gives each test its own kubeconfig path, cache directory and a clock standing at kNow, so
// lifetimes are exact and no test meets the locks or tokens of another. The kubeconfig does not
// exist until writeLoginEntry creates it, and some tests rely on that. RecordingFactory takes the
// place of the identity provider and records what each refresh was given.
class TokenEngineTest : public ::testing::Test {
 protected:
  // Settings as kubectl passes them; combo mode when `accessToken` is set.
  tokenOIDCConfig settings(const std::string& idToken, const std::string& accessToken = "",
                           OptionalTime accessExpiry = std::nullopt) const {
    // Names below .invalid are reserved and do not resolve, so a request that bypassed the
    // recording factory could not reach a real provider.
    tokenOIDCConfig config =
        testing::aliceSettings(idToken, "https://issuer.invalid", "client-secret", kubeconfig_);
    config.accessToken = accessToken;
    config.accessTokenExpiryTime = accessExpiry;
    return config;
  }

  // Writes the exec entry a login leaves behind for `config`.
  void writeLoginEntry(const tokenOIDCConfig& config) {
    OIDCOutConfig out = testing::loginEntry(config);
    out.ClusterName = "prod";
    out.ClusterServer = "https://127.0.0.1:6443";
    out.CommandName = "/usr/local/bin/kubectl-orvane";
    // Validation refuses the exec form without an access token. Settings in ID-token mode have
    // none, so a placeholder is written for them.
    out.OAuth2Token->AccessToken = config.accessToken.empty() ? "access-0" : config.accessToken;
    if (config.accessTokenExpiryTime)
      out.OAuth2Token->Expiry = std::chrono::system_clock::time_point(*config.accessTokenExpiryTime);
    out.EnableAccessToken = true;
    ASSERT_TRUE(ModifyOIDCKubeConfig(out).has_value());
  }

  nlohmann::json userEntry() const { return testing::aliceUserEntry(kubeconfig_); }

  kubeconfig::testing::TempDir dir_;
  std::string kubeconfig_ = dir_.file("config");
  // The lock directory is found through the process environment, not through `environment_`, so
  // the variable itself has to be set. It must be declared after `dir_`, whose path it uses.
  orvane::testing::ScopedEnvironment cacheHome_{{{"XDG_CACHE_HOME", dir_.file("cache")}}};
  FixedClock clock_{std::chrono::system_clock::time_point(kNow)};
  TokenEngineEnvironment environment_ = testing::engineEnvironment(clock_);
};

TEST_F(TokenEngineTest, GoodTokensAreAnsweredFromTheFlagsAlone) {
  struct Case {
    std::string name;
    seconds idLifetime;
    std::string accessToken;
    OptionalTime accessExpiry;
    sys_seconds wantExpiry;
  };
  // ID-token mode needs more than the margin of 60 seconds, so 61 is enough. Combo mode adds the
  // client's 10 seconds, and a lifetime of 70 just passes. The answer expires with whichever of
  // its tokens ends first: 10 and 5 minutes give 5, and an unknown access expiry leaves the ID
  // token's.
  const std::vector<Case> cases = {
      {"ID token good for ten minutes", minutes(10), "", std::nullopt, kNow + minutes(10)},
      {"ID token just past the margin", seconds(61), "", std::nullopt, kNow + seconds(61)},
      {"ID-token mode ignores the access expiry", minutes(10), "", kNow + seconds(5), kNow + minutes(10)},
      {"combo tokens good for five minutes", minutes(10), "access-1", kNow + minutes(5), kNow + minutes(5)},
      {"combo tokens past margin and delta", minutes(10), "access-1", kNow + seconds(70), kNow + seconds(70)},
      {"combo with unknown access expiry", minutes(10), "access-1", std::nullopt, kNow + minutes(10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An unexpected refresh gets an error as its answer, so it cannot pass unnoticed as a good
    // token.
    RecordingFactory factory(fail("no refresh expected"));
    auto config = settings(idTokenExpiringIn(c.idLifetime), c.accessToken,
                           c.accessToken.empty() ? std::nullopt : c.accessExpiry);
    const auto status = generateOIDCExecCredentialStatus(factory.factory(), config, environment_);
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_TRUE(factory.calls().empty());
    EXPECT_EQ(status->expirationTimestamp, c.wantExpiry);
    if (c.accessToken.empty()) {
      EXPECT_EQ(status->token, config.idToken);
    } else {
      // A combo answer is opaque text, so it is decoded to see that both tokens went in unchanged.
      auto bytes = base64::decode(status->token);
      ASSERT_TRUE(bytes.has_value());
      auto combo = parseBearerToken(*bytes);
      ASSERT_TRUE(combo.has_value() && combo->GetOidcComboToken() != nullptr);
      EXPECT_EQ(combo->GetOidcComboToken()->GetIdToken(), config.idToken);
      EXPECT_EQ(combo->GetOidcComboToken()->GetAccessToken(), c.accessToken);
    }
  }
  EXPECT_FALSE(kubeconfig::testing::exists(kubeconfig_)) << "a good token never touches the kubeconfig";
}

TEST_F(TokenEngineTest, IDTokenModeRefreshRewritesTheLegacyEntry) {
  const auto config = settings(idTokenExpiringIn(seconds(30)));
  writeLoginEntry(config);
  const std::string newIdToken = idTokenExpiringIn(minutes(60), "alice-2");
  // The new access token lives for just 20 seconds, less than the margin. If ID-token mode looked
  // at it, the answer would expire far too early.
  RecordingFactory factory(refreshAnswer(newIdToken, "access-2", "refresh-2", seconds(20)));

  const auto status = generateOIDCExecCredentialStatus(factory.factory(), config, environment_);
  ASSERT_TRUE(status.has_value()) << status.error().message();
  ASSERT_EQ(factory.calls().size(), 1u);
  // The held expiry is moved forward by the margin: 30 - 60 puts it 30 seconds before kNow. A
  // token that is still valid by its own claim thus counts as expired for the client, which then
  // refreshes it.
  EXPECT_EQ(factory.calls()[0].heldExpiry, kNow + seconds(30) - seconds(60));
  EXPECT_EQ(factory.calls()[0].config.refreshToken, "refresh-1");
  EXPECT_EQ(status->token, newIdToken);
  EXPECT_EQ(status->expirationTimestamp, kNow + minutes(60))
      << "ID-token mode counts the ID token's expiry only";

  // The login wrote an exec entry, but a refresh without an access token writes the legacy form.
  // The user entry is replaced as a whole, so no exec part may remain beside it.
  const auto entry = userEntry();
  EXPECT_EQ(entry["auth-provider"]["name"], "oidc");
  EXPECT_EQ(entry["auth-provider"]["config"]["id-token"], newIdToken);
  EXPECT_EQ(entry["auth-provider"]["config"]["refresh-token"], "refresh-2");
  EXPECT_FALSE(entry.contains("exec"));
}

TEST_F(TokenEngineTest, ComboModeRefreshRewritesTheExecEntry) {
  struct Case {
    std::string name;
    seconds idLifetime;
    seconds accessLifetime;
  };
  // 69 seconds is inside the combo window (margin plus the client's 10 seconds).
  const std::vector<Case> cases = {
      {"ID token near expiry", seconds(69), minutes(30)},
      {"access token expiring first", minutes(30), seconds(30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = settings(idTokenExpiringIn(c.idLifetime), "access-1", kNow + c.accessLifetime);
    writeLoginEntry(config);
    const std::string newIdToken = idTokenExpiringIn(minutes(60), "alice-2");
    // The empty refresh token stands for a provider that does not rotate it. The entry must then
    // keep refresh-1, or the next refresh would have nothing to present.
    RecordingFactory factory(refreshAnswer(newIdToken, "access-2", "", minutes(5)));

    const auto status = generateOIDCExecCredentialStatus(factory.factory(), config, environment_);
    ASSERT_TRUE(status.has_value()) << status.error().message();
    ASSERT_EQ(factory.calls().size(), 1u);
    EXPECT_EQ(status->expirationTimestamp, kNow + minutes(5)) << "the new access token expires first";
    auto combo = parseBearerToken(*base64::decode(status->token));
    ASSERT_TRUE(combo.has_value());
    EXPECT_EQ(combo->GetOidcComboToken()->GetIdToken(), newIdToken);
    EXPECT_EQ(combo->GetOidcComboToken()->GetAccessToken(), "access-2");

    const auto args = userEntry()["exec"]["args"];
    ASSERT_TRUE(args.is_array());
    std::vector<std::string> list = args.get<std::vector<std::string>>();
    const auto has = [&list](const std::string& argument) {
      return std::find(list.begin(), list.end(), argument) != list.end();
    };
    // The expiry is written as whole seconds since the epoch and belongs to the new access token,
    // not to the ID token that lasts an hour.
    EXPECT_TRUE(has(format("--access-token-expiry=%d", (kNow + minutes(5)).time_since_epoch().count())));
    // The secrets are written back into the entry's variables, never as arguments.
    for (const auto& argument : list) {
      EXPECT_EQ(argument.find("token="), std::string::npos) << argument;
      EXPECT_EQ(argument.find("secret="), std::string::npos) << argument;
    }
    EXPECT_EQ(userEntry()["exec"]["env"],
              (nlohmann::json{{{"name", "ORVANE_ID_TOKEN"}, {"value", newIdToken}},
                              {{"name", "ORVANE_REFRESH_TOKEN"}, {"value", "refresh-1"}},
                              {{"name", "ORVANE_ACCESS_TOKEN"}, {"value", "access-2"}},
                              {{"name", "ORVANE_CLIENT_SECRET"}, {"value", "client-secret"}}}))
        << "an answer without a refresh token keeps the old one";
  }
}

TEST_F(TokenEngineTest, RefreshFailuresAreWrapped) {
  struct Case {
    std::string name;
    Result<oidc::Token> answer;
    std::string want;
  };
  oidc::Token withoutIdToken = refreshAnswer("", "access-2", "refresh-2", minutes(5));
  // Erasing the key gives an answer without any ID token, which differs from one with an empty or
  // wrongly typed value.
  withoutIdToken.raw.erase("id_token");
  // Copied after the key was erased, then given a number in its place. The messages report a
  // missing value as <nil> and a JSON number as float64, even a whole one such as 5.
  oidc::Token numericIdToken = withoutIdToken;
  numericIdToken.raw["id_token"] = 5;
  const std::vector<Case> cases = {
      {"no id_token", withoutIdToken, "unable to get ID Token, got: <nil>, type: <nil>"},
      {"numeric id_token", numericIdToken, "unable to get ID Token, got: 5, type: float64"},
      {"provider refuses", fail("oauth2: cannot fetch token: 400 Bad Request"),
       "unable to fetch tokens: oauth2: cannot fetch token: 400 Bad Request"},
      {"new ID token without exp",
       refreshAnswer(testing::jwtWithClaims({{"sub", "a"}}), "a2", "r2", minutes(5)),
       "expiration timestamp not found: expiry time not found in ID Token: unknown type for key 'exp' in ID "
       "Token <nil>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingFactory factory(c.answer);
    // With 10 seconds left the flags cannot answer, so each case reaches the refresh. No login
    // entry was written, so the missing kubeconfig must not hide the expected error.
    const auto status = generateOIDCExecCredentialStatus(
        factory.factory(), settings(idTokenExpiringIn(seconds(10))), environment_);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), c.want);
  }
  // None of the failures may create the kubeconfig, not even the last case, in which the provider
  // did issue tokens.
  EXPECT_FALSE(kubeconfig::testing::exists(kubeconfig_));

  // A refusal leaves only a new sign-in; an unreachable provider keeps its own advice.
  RecordingFactory refused(fail("oauth2: cannot fetch token: 400 Bad Request"));
  const auto afterRefusal = generateOIDCExecCredentialStatus(
      refused.factory(), settings(idTokenExpiringIn(seconds(10))), environment_);
  ASSERT_FALSE(afterRefusal.has_value());
  EXPECT_NE(afterRefusal.error().hint().find("kubectl orvane login"), std::string::npos);
  // This error brings its own hint, which must survive the wrapping. The login hint is for errors
  // that come without one.
  RecordingFactory unreachable(fail(Error("connect failed").withHint("check the network")));
  const auto offline = generateOIDCExecCredentialStatus(
      unreachable.factory(), settings(idTokenExpiringIn(seconds(10))), environment_);
  ASSERT_FALSE(offline.has_value());
  EXPECT_EQ(offline.error().hint(), "check the network");
}

TEST_F(TokenEngineTest, ARefreshAlreadyMadeByAnotherProcessIsReused) {
  // The flags are what kubectl read from the entry before the call. Their ID token is too close to
  // expiry, so the engine looks at the entry again before it spends a refresh token.
  const auto flags = settings(idTokenExpiringIn(seconds(10)), "access-1", kNow + minutes(30));
  struct Case {
    std::string name;
    seconds entryIdLifetime;  // the tokens another process wrote
    bool entryRefreshed;
    bool wantRefresh;
    std::string wantRefreshToken;  // the one the refresh spends
  };
  // Tokens in the entry that differ from the flags come from a refresh made elsewhere. Good ones
  // are answered as they are. If they have just 20 seconds left a refresh follows, and it must
  // spend refresh-entry, since refresh-1 may already be used up. An unchanged entry means nobody
  // else refreshed, so refresh-1 is spent.
  const std::vector<Case> cases = {
      {"entry holds good newer tokens", minutes(60), true, false, ""},
      {"entry holds newer tokens, already near expiry", seconds(20), true, true, "refresh-entry"},
      {"entry holds the same tokens as the flags", seconds(10), false, true, "refresh-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy keeps the access expiry of the flags, 30 minutes from kNow. That is why the reused
    // answer expires after 30 minutes although its ID token lasts 60.
    tokenOIDCConfig entry = flags;
    if (c.entryRefreshed) {
      entry.idToken = idTokenExpiringIn(c.entryIdLifetime, "alice-entry");
      entry.accessToken = "access-entry";
      entry.refreshToken = "refresh-entry";
    }
    // Each round overwrites alice's entry in the same kubeconfig, so nothing of the previous case
    // is left in it.
    writeLoginEntry(entry);
    RecordingFactory factory(
        refreshAnswer(idTokenExpiringIn(minutes(90), "alice-3"), "access-3", "refresh-3", minutes(30)));

    const auto status = generateOIDCExecCredentialStatus(factory.factory(), flags, environment_);
    ASSERT_TRUE(status.has_value()) << status.error().message();
    ASSERT_EQ(factory.calls().size(), c.wantRefresh ? 1u : 0u);
    auto combo = parseBearerToken(*base64::decode(status->token));
    ASSERT_TRUE(combo.has_value());
    if (c.wantRefresh) {
      EXPECT_EQ(factory.calls()[0].config.refreshToken, c.wantRefreshToken);
      EXPECT_EQ(combo->GetOidcComboToken()->GetAccessToken(), "access-3");
    } else {
      EXPECT_EQ(combo->GetOidcComboToken()->GetIdToken(), entry.idToken);
      EXPECT_EQ(combo->GetOidcComboToken()->GetAccessToken(), "access-entry");
      EXPECT_EQ(status->expirationTimestamp, kNow + minutes(30));
    }
  }
}

TEST_F(TokenEngineTest, ARefreshHeldByAnotherProcessIsWaitedForWithinBounds) {
  const auto config = settings(idTokenExpiringIn(seconds(10)));
  writeLoginEntry(config);
  // A second lock object stands in for the other process. It collides with the engine's lock only
  // if the path is built from the same directory, kubeconfig and user.
  auto other = file_lock::AdvisoryLock::open(refreshLockPath(*refreshLockDirectory(), kubeconfig_, "alice"));
  ASSERT_TRUE(other.has_value());
  // An error and a lock that is already taken both count as false, so the test goes on only when
  // it really holds the lock.
  ASSERT_TRUE(other->tryLockExclusive().value_or(false));

  RecordingFactory factory(refreshAnswer(idTokenExpiringIn(minutes(60)), "a", "r", minutes(5)));
  const auto status = generateOIDCExecCredentialStatus(factory.factory(), config, environment_);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "timed out after 0s waiting for another token refresh of user \"alice\"");
  // Refreshing without the lock could spend the same refresh token twice, so a timeout has to end
  // in an error.
  EXPECT_TRUE(factory.calls().empty()) << "no refresh without the lock";

  // Once the lock is free the same call succeeds with a single refresh, so the timeout left
  // nothing behind that blocks later calls.
  ASSERT_TRUE(other->unlock().has_value());
  EXPECT_TRUE(generateOIDCExecCredentialStatus(factory.factory(), config, environment_).has_value());
  EXPECT_EQ(factory.calls().size(), 1u);
}

// The take-over reads the tokens the way the token command would: from the
// entry's variables, and from its flags in entries written before them.
TEST(EntryTokens, ReadFromVariablesAndFromTheFlagsOfEarlierEntries) {
  using nlohmann::json;
  const auto variable = [](const char* name, const char* value) {
    return json{{"name", name}, {"value", value}};
  };
  struct Case {
    std::string name;
    json args;
    json env;
    EntryTokens want;
  };
  // The null `env` is what an entry without variables looks like. In the last case the ID token is
  // given twice and the flag decides, while the refresh token still comes from its variable. The
  // source is chosen for each token on its own, and a token found in neither place is left empty.
  const std::vector<Case> cases = {
      {"variables",
       {"token", "--type=oidc", "--access-token-expiry=1700000000"},
       {variable("ORVANE_ID_TOKEN", "id"), variable("ORVANE_REFRESH_TOKEN", "refresh"),
        variable("ORVANE_ACCESS_TOKEN", "access"), variable("ORVANE_CLIENT_SECRET", "secret")},
       {"id", "refresh", "access", sys_seconds(seconds(1700000000))}},
      {"flags of an earlier entry",
       {"token", "--type=oidc", "--id-token=id", "--refresh-token=refresh", "--access-token=access"},
       nullptr,
       {"id", "refresh", "access", std::nullopt}},
      {"a flag wins over its variable",
       {"token", "--type=oidc", "--id-token=flag-id"},
       {variable("ORVANE_ID_TOKEN", "variable-id"), variable("ORVANE_REFRESH_TOKEN", "refresh")},
       {"flag-id", "refresh", "", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tokens =
        entryTokens({{"exec", {{"command", "kubectl-orvane"}, {"args", c.args}, {"env", c.env}}}});
    ASSERT_TRUE(tokens.has_value());
    EXPECT_EQ(tokens->idToken, c.want.idToken);
    EXPECT_EQ(tokens->refreshToken, c.want.refreshToken);
    EXPECT_EQ(tokens->accessToken, c.want.accessToken);
    EXPECT_EQ(tokens->accessTokenExpiry, c.want.accessTokenExpiry);
  }
}

// Every refreshed user used to leave a lock file beside the kubeconfig for good.
TEST_F(TokenEngineTest, RefreshLocksLiveInOurCacheDirectoryNotBesideTheKubeconfig) {
  const auto config = settings(idTokenExpiringIn(seconds(10)));
  writeLoginEntry(config);
  RecordingFactory factory(refreshAnswer(idTokenExpiringIn(minutes(60)), "a", "r", minutes(5)));
  ASSERT_TRUE(generateOIDCExecCredentialStatus(factory.factory(), config, environment_).has_value());
  ASSERT_EQ(factory.calls().size(), 1u);

  std::set<std::string> besideKubeconfig;
  // The iterator does not descend, so it lists what lies directly beside the kubeconfig. A lock
  // file there would be a third name next to the cache directory and the kubeconfig.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    besideKubeconfig.insert(entry.path().filename().string());
  EXPECT_EQ(besideKubeconfig, (std::set<std::string>{"cache", "config"}));
  const std::string locks = dir_.file("cache/brovia/orvane/locks");
  ASSERT_EQ(refreshLockDirectory().value_or(""), locks);
  // The lock file is still there after the refresh, in the cache directory where it bothers
  // nobody.
  EXPECT_TRUE(kubeconfig::testing::exists(refreshLockPath(locks, kubeconfig_, "alice")));
  for (const auto& directory : {dir_.file("cache/brovia/orvane"), locks}) {
    struct stat info {};
    ASSERT_EQ(::stat(directory.c_str(), &info), 0);
    // The engine's directories are open to their owner alone, so other users cannot list or
    // replace the locks in them.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << directory;
  }
}

TEST(RefreshLockPath, NamesCannotSteerThePathAndFilesDoNotShareLocks) {
  // The user names try to climb out of the directory, add a level below it or are empty. The last
  // pair repeats alice with another kubeconfig, which must get a lock of its own.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"/home/u/.kube/config", "alice"},
      {"/home/u/.kube/config", "../../etc/passwd"},
      {"/home/u/.kube/config", "a/b"},
      {"/home/u/.kube/config", ""},
      {"/home/u/.kube/other", "alice"}};
  std::set<std::string> paths;
  for (const auto& [file, user] : entries) {
    SCOPED_TRACE(file + " " + user);
    const std::string path = refreshLockPath("/home/u/.cache/brovia/orvane/locks", file, user);
    EXPECT_EQ(path.rfind("/home/u/.cache/brovia/orvane/locks/token-", 0), 0u) << path;
    // The search starts right behind the directory part, so it looks at the file name alone; a
    // slash there would mean that the user name had added a path component.
    EXPECT_EQ(path.find('/', std::string("/home/u/.cache/brovia/orvane/locks/").size()), std::string::npos)
        << path;
    paths.insert(path);
  }
  // A set drops duplicates, so five paths from five entries means that no two entries share a
  // lock.
  EXPECT_EQ(paths.size(), entries.size());
}

}  // namespace
}  // namespace orvane::credentials
