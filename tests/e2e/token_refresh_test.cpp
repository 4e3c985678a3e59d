// Refreshes against the real OpenID provider with refresh-token rotation on:
// the rewritten entry, the next call starting from it, fifty processes
// finding the same expired entry at once, and a write-back held up by a
// kubeconfig lock that does not go away.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <set>
#include <thread>

#include "credentials/kubeconfig_out.hpp"
#include "support/temp_dir.hpp"
#include "token_e2e_support.hpp"

namespace orvane::token_e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;
using std::chrono::seconds;

class TokenRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::exists(programPath())) << programPath(); }

  std::string kubeconfig() const { return (dir_ / "config").string(); }

  // Logs alice in and writes the exec entry a login leaves, with the access
  // token reported to expire `accessLifetime` from now and, when given,
  // another ID token than the provider's.
  nlohmann::json loginAndWriteEntry(const OidcProviderPeer& provider, seconds accessLifetime,
                                    const std::string& idToken = "") {
    nlohmann::json tokens = loginAtProvider(provider, "alice");
    if (!idToken.empty()) tokens["id_token"] = idToken;
    credentials::OIDCOutConfig out;
    out.KubeConfigPath = kubeconfig();
    out.User = "alice";
    out.ClusterName = "prod";
    out.ClusterServer = "https://127.0.0.1:6443";
    out.CommandName = programPath();
    out.ClientID = OidcProviderPeer::kClientId;
    out.ClientSecret = OidcProviderPeer::kClientSecret;
    out.IssuerURL = provider.issuer();
    out.RawIDToken = tokens.value("id_token", "");
    credentials::OAuth2Token token;
    token.AccessToken = tokens.value("access_token", "");
    token.RefreshToken = tokens.value("refresh_token", "");
    token.Expiry = std::chrono::system_clock::time_point(seconds(unixTimeIn(accessLifetime)));
    out.OAuth2Token = token;
    out.EnableAccessToken = true;
    const auto written = credentials::ModifyOIDCKubeConfig(out);
    EXPECT_TRUE(written.has_value()) << written.error().message();
    return tokens;
  }

  // Runs the token command as kubectl runs an exec entry: its arguments, and
  // its variables added to the environment.
  testing::ProcessResult runToken(std::vector<std::string> args,
                                  std::vector<std::pair<std::string, std::string>> variables = {}) const {
    args.insert(args.begin(), "token");
    testing::ProcessOptions options;
    variables.insert(variables.end(), {{"HOME", dir_.string()}, {"KUBECONFIG", kubeconfig()}});
    options.environment = testing::environmentWith(variables);
    auto result = testing::runProcess(programPath(), args, options);
    EXPECT_TRUE(result.has_value());
    return result.value_or(testing::ProcessResult{});
  }

  // The entry's arguments with the access token due for a refresh.
  std::vector<std::string> argumentsDueForRefresh() const {
    auto args = execArguments(kubeconfig(), "alice");
    for (auto& arg : args) {
      if (arg.rfind("--access-token-expiry=", 0) == 0) {
        arg = "--access-token-expiry=" + std::to_string(unixTimeIn(seconds(30)));
      }
    }
    return args;
  }

  testing::TempDir temp_{"orvane-token-refresh"};
  fs::path dir_ = temp_.path();
};

TEST_F(TokenRefreshTest, ComboRefreshRewritesTheExecEntryAndTheNextCallStartsFromIt) {
  OidcProviderPeer provider(/*rotateRefreshTokens=*/true);
  const nlohmann::json login = loginAndWriteEntry(provider, seconds(30));
  ASSERT_TRUE(login.contains("refresh_token"));

  const auto refreshed =
      runToken(execArguments(kubeconfig(), "alice"), execEnvironment(kubeconfig(), "alice"));
  ASSERT_EQ(refreshed.exitStatus, 0) << refreshed.out;
  const auto credential = parseExecCredential(refreshed.out);
  ASSERT_TRUE(credential.is_object()) << refreshed.out;
  const auto [idToken, accessToken] = decodeComboToken(credential["status"]["token"]);
  // A new access token shows the refresh (the ID token may repeat within the
  // login's second: same claims, same signature).
  EXPECT_NE(accessToken, login["access_token"]);

  const auto entryArgs = execArguments(kubeconfig(), "alice");
  const auto entryVariables = execEnvironment(kubeconfig(), "alice");
  EXPECT_EQ(variableValue(entryVariables, "ORVANE_ID_TOKEN"), idToken);
  EXPECT_EQ(variableValue(entryVariables, "ORVANE_ACCESS_TOKEN"), accessToken);
  EXPECT_NE(variableValue(entryVariables, "ORVANE_REFRESH_TOKEN"), login["refresh_token"])
      << "rotated and written back";

  // The next call carries the new tokens and answers from them alone.
  const auto next = runToken(entryArgs, entryVariables);
  ASSERT_EQ(next.exitStatus, 0) << next.out;
  EXPECT_EQ(decodeComboToken(parseExecCredential(next.out)["status"]["token"]),
            std::make_pair(idToken, accessToken));

  // And its refresh token is the live one: a refresh from it works.
  const auto again = runToken(argumentsDueForRefresh(), execEnvironment(kubeconfig(), "alice"));
  ASSERT_EQ(again.exitStatus, 0) << again.out;
  EXPECT_NE(decodeComboToken(parseExecCredential(again.out)["status"]["token"]).second, accessToken);
}

TEST_F(TokenRefreshTest, IDTokenModeRefreshWritesTheLegacyEntry) {
  OidcProviderPeer provider(/*rotateRefreshTokens=*/true);
  const std::string nearExpiry = unsignedIdToken(seconds(30));
  const nlohmann::json login = loginAndWriteEntry(provider, minutes(30), nearExpiry);
  const auto result = runToken({"--type=oidc", "--id-token=" + nearExpiry,
                                "--client-id=" + std::string(OidcProviderPeer::kClientId),
                                "--client-secret=" + std::string(OidcProviderPeer::kClientSecret),
                                "--idp-issuer-url=" + provider.issuer(),
                                "--refresh-token=" + login["refresh_token"].get<std::string>(),
                                "--user=alice", "--kubeconfig-path=" + kubeconfig()});
  ASSERT_EQ(result.exitStatus, 0) << result.out;
  const std::string idToken = parseExecCredential(result.out)["status"]["token"];
  EXPECT_EQ(std::count(idToken.begin(), idToken.end(), '.'), 2) << "a JWT from the provider";

  const nlohmann::json entry = readUserEntry(kubeconfig(), "alice");
  EXPECT_FALSE(entry.contains("exec"));
  EXPECT_EQ(entry["auth-provider"]["name"], "oidc");
  EXPECT_EQ(entry["auth-provider"]["config"]["id-token"], idToken);
  EXPECT_EQ(entry["auth-provider"]["config"]["idp-issuer-url"], provider.issuer());
  EXPECT_NE(entry["auth-provider"]["config"]["refresh-token"], login["refresh_token"]);
}

TEST_F(TokenRefreshTest, FiftyProcessesOnOneExpiredEntryRefreshOnceAndKeepTheSession) {
  constexpr int kProcesses = 50;
  OidcProviderPeer provider(/*rotateRefreshTokens=*/true);
  const nlohmann::json login = loginAndWriteEntry(provider, seconds(30));
  const auto args = execArguments(kubeconfig(), "alice");
  const auto variables = execEnvironment(kubeconfig(), "alice");
  ASSERT_FALSE(args.empty());

  std::vector<testing::ProcessResult> results(kProcesses);
  std::latch start(kProcesses);
  std::vector<std::thread> threads;
  for (int i = 0; i < kProcesses; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[static_cast<std::size_t>(i)] = runToken(args, variables);
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::string> accessTokens;
  for (const auto& result : results) {
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    const auto credential = parseExecCredential(result.out);
    ASSERT_TRUE(credential.is_object()) << result.out;
    accessTokens.insert(decodeComboToken(credential["status"]["token"]).second);
  }
  // Every refresh hands out a new access token, and a second refresh with the
  // spent refresh token would have failed: one token means one refresh.
  ASSERT_EQ(accessTokens.size(), 1u);
  EXPECT_NE(*accessTokens.begin(), login["access_token"]);
  EXPECT_EQ(variableValue(execEnvironment(kubeconfig(), "alice"), "ORVANE_ACCESS_TOKEN"),
            *accessTokens.begin());

  // The session survives: the entry's refresh token still refreshes.
  const auto after = runToken(argumentsDueForRefresh(), execEnvironment(kubeconfig(), "alice"));
  ASSERT_EQ(after.exitStatus, 0) << after.out;
  EXPECT_NE(decodeComboToken(parseExecCredential(after.out)["status"]["token"]).second,
            *accessTokens.begin());
}

// How often the provider saw each refresh token presented (by its hash).
std::map<std::string, int> refreshPresentations(const fs::path& log) {
  std::map<std::string, int> counts;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) ++counts[line];
  return counts;
}

TEST_F(TokenRefreshTest, HeldKubeconfigLockKeepsTheRefreshedTokensAndTheNextCallWritesThemBack) {
  const fs::path log = dir_ / "refresh.log";
  OidcProviderPeer provider(/*rotateRefreshTokens=*/true, OidcProviderPeer::kRedirectUri,
                            OidcProviderPeer::kClientSecret, {"REFRESH_LOG=" + log.string()});
  const nlohmann::json login = loginAndWriteEntry(provider, seconds(30));
  ASSERT_TRUE(login.contains("refresh_token"));
  const auto args = execArguments(kubeconfig(), "alice");
  const fs::path cache = dir_ / ".cache";
  auto variables = execEnvironment(kubeconfig(), "alice");
  variables.emplace_back("XDG_CACHE_HOME", cache.string());

  // kubectl's lock file (empty) is never taken over: the write-back waits for
  // it and then fails, after the provider has spent the login's refresh token.
  const std::string lockPath = kubeconfig() + ".lock";
  { std::ofstream lock(lockPath); }
  const auto held = runToken(args, variables);
  ASSERT_EQ(held.exitStatus, 0) << held.err;
  const auto credential = parseExecCredential(held.out);
  ASSERT_TRUE(credential.is_object()) << held.out;
  const auto issued = decodeComboToken(credential["status"]["token"]);
  EXPECT_NE(issued.second, login["access_token"]);
  EXPECT_NE(held.err.find("Warning: unable to update kubeconfig with latest tokens: "), std::string::npos)
      << held.err;
  EXPECT_NE(held.err.find("are kept in " + (cache / "brovia/orvane/kept-tokens/").string()),
            std::string::npos)
      << held.err;
  EXPECT_EQ(held.err.find(issued.second), std::string::npos) << "no token on standard error";
  EXPECT_EQ(variableValue(execEnvironment(kubeconfig(), "alice"), "ORVANE_REFRESH_TOKEN"),
            login["refresh_token"])
      << "the entry is unchanged while the lock is held";
  const fs::path keptDir = cache / "brovia/orvane/kept-tokens";
  std::vector<fs::path> keptFiles;
  for (const auto& entry : fs::directory_iterator(keptDir)) keptFiles.push_back(entry.path());
  ASSERT_EQ(keptFiles.size(), 1u);
  struct stat info {};
  ASSERT_EQ(::stat(keptFiles[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The lock is gone: the entry's next call, still with the spent refresh
  // token in its arguments, takes up the kept tokens and writes them back
  // instead of presenting the spent token again.
  fs::remove(lockPath);
  const auto next = runToken(args, variables);
  ASSERT_EQ(next.exitStatus, 0) << next.err;
  EXPECT_EQ(decodeComboToken(parseExecCredential(next.out)["status"]["token"]), issued);
  auto written = execEnvironment(kubeconfig(), "alice");
  EXPECT_EQ(variableValue(written, "ORVANE_ACCESS_TOKEN"), issued.second);
  EXPECT_NE(variableValue(written, "ORVANE_REFRESH_TOKEN"), login["refresh_token"]);
  EXPECT_TRUE(fs::is_empty(keptDir)) << "removed once written";

  // The session lives on: the written refresh token refreshes.
  written.emplace_back("XDG_CACHE_HOME", cache.string());
  const auto after = runToken(argumentsDueForRefresh(), written);
  ASSERT_EQ(after.exitStatus, 0) << after.err;
  EXPECT_NE(decodeComboToken(parseExecCredential(after.out)["status"]["token"]).second, issued.second);

  // Two refreshes, each with a refresh token of its own.
  const auto presented = refreshPresentations(log);
  EXPECT_EQ(presented.size(), 2u);
  for (const auto& [hash, count] : presented) EXPECT_EQ(count, 1) << hash;
}

}  // namespace
}  // namespace orvane::token_e2e
