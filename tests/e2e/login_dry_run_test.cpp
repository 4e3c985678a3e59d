// login --dry-run through the built program, for each provider method: no
// kubeconfig file is created or changed, the entries the login would write
// are printed on standard output, and no secret appears in what it prints.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base64.hpp"
#include "support/api_server_peer.hpp"
#include "support/built_program.hpp"
#include "support/file_text.hpp"
#include "support/peer_process.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_peers.hpp"
#include "token_e2e_support.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::readFile;

// A kubeconfig that holds another login, current; a dry run must leave it as it is, byte for byte.
const std::string kExistingKubeconfig = R"(apiVersion: v1
kind: Config
clusters:
- name: other
  cluster: {server: "https://127.0.0.1:1"}
users:
- name: other-user
  user: {token: other-token}
contexts:
- name: other-ctx
  context: {cluster: other, user: other-user}
current-context: other-ctx
)";

// Each test first writes its login configuration to loginConfig_, then passes a lambda around
// login() to runWithAndWithoutKubeconfig(), which does the file checks and hands both results back
// for the checks on exit status and output. All paths lie under one temporary directory.
class LoginDryRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no test runs with an empty
    // program path.
    program_ = testing::builtProgram();
    ASSERT_FALSE(program_.empty());
    // Only the home directory itself is created, so a .kube found in it later can only come from
    // the program.
    fs::create_directories(home());
  }

  fs::path home() const { return dir_ / "home"; }
  // It lies directly in dir_, next to login.yaml, so listing dir_ also shows any sibling file
  // whose name begins the same way.
  fs::path kubeconfig() const { return dir_ / "kubeconfig"; }

  // Runs the program once and waits for its result. The file at loginConfig_ must be written
  // beforehand; `extra` follows the fixed arguments.
  testing::ProcessResult login(const std::vector<std::string>& extra,
                               const std::vector<std::string>& moreEnvironment = {}) {
    std::vector<std::string> args = {"login", "--cluster", "c", "--login-config", loginConfig_, "--dry-run"};
    args.insert(args.end(), extra.begin(), extra.end());
    return testing::runIn(dir_,
                          testing::isolatedEnvironment(dir_, home().string(), kubeconfig().string(),
                                                       "/usr/bin:/bin", moreEnvironment),
                          program_, args);
  }

  // Runs `dryRun` once without a kubeconfig and once with kExistingKubeconfig:
  // no file may appear (neither KUBECONFIG's nor ~/.kube), and the existing one
  // stays byte-identical. Returns the two results.
  template <typename Run>
  std::vector<testing::ProcessResult> runWithAndWithoutKubeconfig(const Run& dryRun) {
    // The order is fixed: the result without a kubeconfig comes first, the one with it second.
    std::vector<testing::ProcessResult> results;
    {
      SCOPED_TRACE("no kubeconfig yet");
      results.push_back(dryRun());
      EXPECT_FALSE(fs::exists(kubeconfig()));
      EXPECT_FALSE(fs::exists(home() / ".kube"));
      // Looks for names by prefix, so a leftover such as kubeconfig.lock or kubeconfig.tmp fails
      // the check as well as the file itself. The listing does not descend into subdirectories,
      // hence the separate check of .kube above.
      for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_FALSE(entry.path().filename().string().starts_with("kubeconfig")) << entry.path();
    }
    {
      SCOPED_TRACE("existing kubeconfig");
      // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
      // file before the program reads it. Binary mode keeps the bytes exactly as in the constant
      // for the comparison below.
      std::ofstream(kubeconfig(), std::ios::binary) << kExistingKubeconfig;
      results.push_back(dryRun());
      EXPECT_EQ(readFile(kubeconfig()), kExistingKubeconfig);
      for (const auto& entry : fs::directory_iterator(dir_)) {
        const auto name = entry.path().filename().string();
        // Reads as "if the name starts with kubeconfig, it must be exactly that": login.yaml
        // passes through the first operand, kubeconfig through the second, and kubeconfig.bak
        // fails both.
        EXPECT_TRUE(!name.starts_with("kubeconfig") || name == "kubeconfig") << entry.path();
      }
      // Lets a test call this helper again: the OIDC test does so for each case, and a file left
      // here would fail the first half of the next call.
      fs::remove(kubeconfig());
    }
    return results;
  }

  // Members are initialised in declaration order, and dir_ reads temp_ while loginConfig_ reads
  // dir_, so these must keep their order.
  testing::TempDir temp_{"orvane-login-dry-run"};
  fs::path dir_ = temp_.path();
  std::string program_;
  std::string loginConfig_ = (dir_ / "login.yaml").string();
};

// The fault: an AWS dry run wrote the kubeconfig, switched the current context
// and said it had.
TEST_F(LoginDryRunTest, AwsWritesNothingAndPrintsTheExecEntryRegressionDryRunWrites) {
  std::ofstream(loginConfig_) << "apiVersion: authentication.vexa.io/v2alpha1\nkind: ClientConfig\nspec:\n"
                                 "  name: c\n  server: https://127.0.0.1:6443\n"
                                 "  authentication:\n  - {name: iam, aws: {region: eu-west-1}}\n";
  // The expected entry names the program by its absolute path with symbolic links resolved.
  // canonical() throws if the file does not exist.
  const std::string self = fs::canonical(program_).string();
  for (const auto& result : runWithAndWithoutKubeconfig([&] { return login({}); })) {
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.err.find("Successfully generated kubeconfig"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Kubeconfig written"), std::string::npos) << result.err;
    // Comparing the whole output, and for both runs, also proves that the cluster, user and
    // context of an existing kubeconfig are not printed. The context name is cluster, dash, user:
    // "c" and "c-orvane-default-user" give "c-c-orvane-default-user".
    EXPECT_EQ(result.out,
              "apiVersion: v1\n"
              "clusters:\n"
              "- cluster:\n"
              "    server: https://127.0.0.1:6443\n"
              "  name: c\n"
              "contexts:\n"
              "- context:\n"
              "    cluster: c\n"
              "    user: c-orvane-default-user\n"
              "  name: c-c-orvane-default-user\n"
              "current-context: c-c-orvane-default-user\n"
              "kind: Config\n"
              "preferences: {}\n"
              "users:\n"
              "- name: c-orvane-default-user\n"
              "  user:\n"
              "    exec:\n"
              "      apiVersion: client.authentication.k8s.io/v1beta1\n"
              "      args:\n"
              "      - token\n"
              "      - --cluster=c\n"
              "      - --aws-sts-region=eu-west-1\n"
              "      - --type=aws\n"
              "      command: " +
                  self +
                  "\n"
                  "      env: null\n"
                  "      interactiveMode: IfAvailable\n"
                  "      provideClusterInfo: false\n");
  }
}

// The LDAP dry run checks the credentials it would send but never reaches the
// token service; the entry shows a placeholder instead of a token.
TEST_F(LoginDryRunTest, LdapWritesNothingAndNeverContactsTheTokenService) {
  sts::testing::ApiServerPeer peer(sts::testing::ldapLoginOptions());
  ASSERT_TRUE(peer.started());
  std::ofstream(loginConfig_) << sts::testing::ldapLoginConfig(peer, "c");
  // The colon and the space make the plain text differ clearly from the base64 form given on the
  // command line; the search in the output below is for the plain text.
  const std::string password = "pa:ss word";
  const auto results = runWithAndWithoutKubeconfig([&] {
    return login({"--ldap-username", base64::encode("alice"), "--ldap-password", base64::encode(password)});
  });
  for (const auto& result : results) {
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    // Matching the three lines as one string ties the placeholder to this user, and the closing
    // newline rules out anything after REDACTED.
    EXPECT_NE(result.out.find("- name: c-orvane-default-user\n  user:\n    token: REDACTED\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("current-context: c-c-orvane-default-user\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("    certificate-authority-data: " + base64::encode(peer.caPem())),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.err.find("LDAP login successful"), std::string::npos) << result.err;
    for (const auto& stream : {result.out, result.err}) EXPECT_EQ(stream.find(password), std::string::npos);
  }
  // Read after both dry runs, so a token request made by either one would show up among the
  // events.
  for (const auto& event : peer.stop()) EXPECT_NE(event["event"], "sts-request") << event.dump();

  // Missing credentials are still refused, as a real login would refuse them.
  std::ofstream(kubeconfig(), std::ios::binary) << kExistingKubeconfig;
  // Called directly, without the helper, so the kubeconfig is written above and compared below by
  // hand. The peer's stop() has already been called, so this refusal must come from the check of
  // the flags.
  auto refused = login({"--ldap-username", base64::encode("alice")});
  EXPECT_NE(refused.exitStatus, 0) << refused.out;
  // Both streams are joined, so the test does not depend on which one carries the message.
  EXPECT_NE(
      (refused.out + refused.err)
          .find("LDAP login failed: the LDAP username and password must be given with --ldap-username and "
                "--ldap-password"),
      std::string::npos)
      << refused.out << refused.err;
  // A refused login must not print an entry at all, not even one with the placeholder.
  EXPECT_EQ(refused.out.find("REDACTED"), std::string::npos) << refused.out;
  EXPECT_EQ(readFile(kubeconfig()), kExistingKubeconfig);
}

// The OIDC dry run still signs in through the browser (the entries hold what
// the provider answers), then prints the entry of either form with every
// token and the client secret replaced.
TEST_F(LoginDryRunTest, OidcSignsInButWritesNothingAndPrintsTheEntryRedacted) {
  const fs::path peers = testing::testPeersDirectory();
  ASSERT_TRUE(testing::browserPeersInstalled("oidc-provider"));
  const std::string secret = "dry-run-client-secret";
  // Chosen before the provider starts, because the provider, the login configuration and
  // CALLBACK_URL must all carry the same URI.
  const std::string redirectURI =
      "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) + "/callback";
  // One provider serves both cases, and each case signs in twice, so it handles four logins.
  token_e2e::OidcProviderPeer provider(false, redirectURI, secret);

  struct Case {
    std::string name;
    bool enableAccessToken;
    // Fragments of the printed entry, matched with their indentation and newline: "id-token:
    // REDACTED" followed by further characters would not match.
    std::vector<std::string> wantLines;
  };
  const std::vector<Case> cases = {
      {"legacy auth-provider form",
       false,
       {"        client-secret: REDACTED\n", "        id-token: REDACTED\n",
        "        refresh-token: REDACTED\n", "      name: oidc\n"}},
      {"exec form",
       true,
       {"      - name: ORVANE_ID_TOKEN\n        value: REDACTED\n",
        "      - name: ORVANE_REFRESH_TOKEN\n        value: REDACTED\n",
        "      - name: ORVANE_ACCESS_TOKEN\n        value: REDACTED\n",
        "      - name: ORVANE_CLIENT_SECRET\n        value: REDACTED\n", "      - --type=oidc\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opening the stream truncates the file, so each case replaces the configuration of the one
    // before. Only enableAccessToken differs, and it alone selects between the auth-provider form
    // and the exec form.
    std::ofstream(loginConfig_) << "apiVersion: authentication.vexa.io/v2alpha1\nkind: ClientConfig\nspec:\n"
                                   "  name: c\n  server: https://127.0.0.1:6443\n"
                                   "  authentication:\n  - name: sso\n    oidc:\n      clientID: kubectl\n"
                                   "      clientSecret: "
                                << secret << "\n      issuerURI: " << provider.issuer()
                                << "\n      kubectlRedirectURI: " << redirectURI
                                << "\n      enableAccessToken: " << (c.enableAccessToken ? "true" : "false")
                                << "\n";
    const std::vector<std::string> browser = {"PATH=" + peers.string() + ":/usr/bin:/bin",
                                              "CALLBACK_URL=" + redirectURI,
                                              "RESULT_FILE=" + (dir_ / "browser.json").string()};
    for (const auto& result : runWithAndWithoutKubeconfig([&] { return login({}, browser); })) {
      EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
      // Unlike the LDAP dry run, this one expects the success message, since the sign-in really
      // takes place and only the writing is left out.
      EXPECT_NE(result.err.find("OIDC Authentication successful."), std::string::npos) << result.err;
      EXPECT_NE(result.out.find("current-context: c-c-orvane-default-user\n"), std::string::npos)
          << result.out;
      for (const auto& line : c.wantLines) EXPECT_NE(result.out.find(line), std::string::npos) << line;
      for (const auto& stream : {result.out, result.err}) {
        EXPECT_EQ(stream.find(secret), std::string::npos) << stream;
        // A JWT starts with the base64url form of a JSON header, and an opening brace, a quote and
        // a letter encode to these three characters, so one search covers each such token without
        // knowing its value.
        EXPECT_EQ(stream.find("eyJ"), std::string::npos) << stream;  // no JWT (ID or access token)
      }
    }
  }
}

}  // namespace
}  // namespace orvane
