// Refreshes against the real OpenID provider with refresh-token rotation on:
// the rewritten entry, the next call starting from it, fifty processes
// finding the same expired entry at once, a write-back held up by a
// kubeconfig lock that does not go away, and refreshes killed at random
// moments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "credentials/kept_tokens.hpp"
#include "credentials/kubeconfig_out.hpp"
#include "kubeconfig/kubeconfig_file.hpp"
#include "support/large_kubeconfig.hpp"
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

// A kubeconfig of 50,000 clusters, users and contexts used to be refused
// (over 8 MiB, more than 250,000 values): every call refreshed over the
// network and could not write back.
TEST_F(TokenRefreshTest, AnExpiredEntryInAFiftyThousandEntryKubeconfigIsRefreshedAndWrittenBack) {
  constexpr int kEntries = testing::kLargeKubeconfigEntries;
  std::ofstream(kubeconfig()) << testing::largeKubeconfig(kEntries);
  OidcProviderPeer provider(/*rotateRefreshTokens=*/true);
  const nlohmann::json login = loginAndWriteEntry(provider, seconds(30));

  const auto refreshed =
      runToken(execArguments(kubeconfig(), "alice"), execEnvironment(kubeconfig(), "alice"));
  ASSERT_EQ(refreshed.exitStatus, 0) << refreshed.out << refreshed.err;
  const auto [idToken, accessToken] = decodeComboToken(parseExecCredential(refreshed.out)["status"]["token"]);
  EXPECT_NE(accessToken, login["access_token"]);
  const auto entryVariables = execEnvironment(kubeconfig(), "alice");
  EXPECT_EQ(variableValue(entryVariables, "ORVANE_ACCESS_TOKEN"), accessToken) << "written back";
  EXPECT_NE(variableValue(entryVariables, "ORVANE_REFRESH_TOKEN"), login["refresh_token"]);

  const auto file = kubeconfig::KubeconfigFile::read(kubeconfig());
  ASSERT_TRUE(file.has_value()) << file.error().message();
  for (const char* list : {"clusters", "contexts", "users"}) {
    EXPECT_EQ(file->document().at(list).size(), static_cast<std::size_t>(kEntries) + 1) << list;
  }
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

// Tokens kept from a refresh that the entry does not hold yet replace the
// entry's, even while those still look good: the refresh token that goes
// with them has been spent. The program kubectl runs hands such a call to
// the full program, which answers with the kept tokens and writes them back.
TEST_F(TokenRefreshTest, KeptTokensNewerThanTheEntryAreAnsweredInsteadOfItsGoodOnes) {
  OidcProviderPeer provider(/*rotateRefreshTokens=*/true);
  const nlohmann::json entryTokens = loginAndWriteEntry(provider, minutes(30));
  const nlohmann::json newer = loginAtProvider(provider, "alice");
  ASSERT_TRUE(entryTokens.contains("refresh_token") && newer.contains("refresh_token"));
  const fs::path cache = dir_ / ".cache";
  const auto variables = [&] {
    auto found = execEnvironment(kubeconfig(), "alice");
    found.emplace_back("XDG_CACHE_HOME", cache.string());
    return found;
  };
  const auto args = execArguments(kubeconfig(), "alice");
  std::string kubeconfigPath;
  for (const auto& arg : args) {
    if (arg.starts_with("--kubeconfig-path="))
      kubeconfigPath = arg.substr(std::string("--kubeconfig-path=").size());
  }
  const auto keptPath = credentials::keptTokensPath(kubeconfigPath, "alice", [&](std::string_view name) {
    return name == "XDG_CACHE_HOME" ? std::optional<std::string>(cache.string()) : std::nullopt;
  });
  ASSERT_TRUE(keptPath) << keptPath.error().message();
  credentials::KeptTokens kept;
  kept.tokens = {newer["id_token"], newer["refresh_token"], newer["access_token"],
                 std::chrono::sys_seconds(seconds(unixTimeIn(minutes(30))))};
  kept.replacedRefreshTokenHash = credentials::refreshTokenHash(entryTokens["refresh_token"]);
  ASSERT_TRUE(credentials::keepTokens(*keptPath, kept));

  const auto answered = runToken(args, variables());
  ASSERT_EQ(answered.exitStatus, 0) << answered.err;
  EXPECT_EQ(decodeComboToken(parseExecCredential(answered.out)["status"]["token"]),
            std::make_pair(newer["id_token"].get<std::string>(), newer["access_token"].get<std::string>()));
  EXPECT_EQ(variableValue(variables(), "ORVANE_REFRESH_TOKEN"), newer["refresh_token"]) << "written back";
  EXPECT_FALSE(fs::exists(*keptPath));
}

// The lines of `path` (0 when it does not exist).
std::size_t lineCount(const fs::path& path) {
  std::ifstream in(path);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// The contents of every file in `directory`, one after the other.
std::string directoryContents(const fs::path& directory) {
  std::string contents;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    std::ifstream in(entry.path());
    contents += entry.path().filename().string() + ":" +
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) + "\n";
  }
  return contents;
}

// A program started in the background with its output discarded, which the
// test stops, lets run and kills.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& environment) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) pid_ = -1;
  }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  ~BackgroundProcess() { kill(); }

  bool started() const { return pid_ > 0; }
  void stop() const { ::kill(pid_, SIGSTOP); }
  void resume() const { ::kill(pid_, SIGCONT); }
  // Whether it has ended (it is not reaped yet).
  bool ended() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  }
  // SIGKILL and reaped; true when that signal ended it.
  bool kill() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
};

// The token command of a rotating provider's session, killed at a random
// moment in each round (half of the rounds behind kubectl's lock file, which
// the write-back waits for), then run to the end: the provider never sees a
// spent refresh token, and the session survives every kill.
TEST_F(TokenRefreshTest, RefreshesKilledAtRandomMomentsNeverPresentASpentTokenNorLoseTheSession) {
  constexpr int kRounds = 16;
  const fs::path log = dir_ / "refresh.log";
  OidcProviderPeer provider(/*rotateRefreshTokens=*/true, OidcProviderPeer::kRedirectUri,
                            OidcProviderPeer::kClientSecret, {"REFRESH_LOG=" + log.string()});
  ASSERT_TRUE(loginAndWriteEntry(provider, seconds(30)).contains("refresh_token"));
  const fs::path cache = dir_ / ".cache";
  const fs::path keptDir = cache / "brovia/orvane/kept-tokens";
  const std::string lockPath = kubeconfig() + ".lock";
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  int killed = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool lockHeld = round % 2 == 1;
    if (lockHeld) std::ofstream(lockPath).close();
    auto variables = execEnvironment(kubeconfig(), "alice");
    const std::string entryRefreshToken = variableValue(variables, "ORVANE_REFRESH_TOKEN");
    ASSERT_FALSE(entryRefreshToken.empty());
    variables.insert(
        variables.end(),
        {{"HOME", dir_.string()}, {"KUBECONFIG", kubeconfig()}, {"XDG_CACHE_HOME", cache.string()}});
    const std::string keptBefore = directoryContents(keptDir);
    const std::size_t presentedBefore = lineCount(log);

    BackgroundProcess token(
        programPath(),
        [&] {
          auto args = argumentsDueForRefresh();
          args.insert(args.begin(), "token");
          return args;
        }(),
        testing::environmentWith(variables));
    ASSERT_TRUE(token.started());
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, lockHeld ? 1500 : 400)(random)));
    token.stop();
    // Between the provider's answer and the moment the program has the new
    // tokens, a kill loses them whatever the program does: let it run on
    // until they are on disk. A program that keeps them only after the
    // lock's wait runs out is killed in that wait.
    const auto persisted = [&] {
      return directoryContents(keptDir) != keptBefore ||
             variableValue(execEnvironment(kubeconfig(), "alice"), "ORVANE_REFRESH_TOKEN") !=
                 entryRefreshToken;
    };
    const auto nudgeUntil = std::chrono::steady_clock::now() + seconds(5);
    while (lineCount(log) > presentedBefore && !persisted() && !token.ended() &&
           std::chrono::steady_clock::now() < nudgeUntil) {
      token.resume();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      token.stop();
    }
    if (token.kill()) ++killed;
    fs::remove(lockPath);
  }
  EXPECT_GT(killed, 0);

  // The session lives on: the entry (with what a killed refresh kept) refreshes.
  auto variables = execEnvironment(kubeconfig(), "alice");
  variables.emplace_back("XDG_CACHE_HOME", cache.string());
  const auto after = runToken(argumentsDueForRefresh(), variables);
  ASSERT_EQ(after.exitStatus, 0) << after.err;
  EXPECT_TRUE(parseExecCredential(after.out).is_object()) << after.out;
  // Kept tokens are in the entry now, and its refresh token is a live one.
  EXPECT_EQ(directoryContents(keptDir), "");
  variables = execEnvironment(kubeconfig(), "alice");
  variables.emplace_back("XDG_CACHE_HOME", cache.string());
  const std::size_t presented = lineCount(log);
  const auto again = runToken(argumentsDueForRefresh(), variables);
  ASSERT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_TRUE(parseExecCredential(again.out).is_object()) << again.out;
  EXPECT_EQ(lineCount(log), presented + 1) << "one more refresh";

  std::size_t spent = 0;
  for (const auto& [hash, count] : refreshPresentations(log)) spent += static_cast<std::size_t>(count - 1);
  EXPECT_EQ(spent, 0u) << "presentations of a spent refresh token, in " << killed << " kills";
  EXPECT_GT(lineCount(log), 0u);
}

}  // namespace
}  // namespace orvane::token_e2e
