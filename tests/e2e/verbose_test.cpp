// The verbosity flag and the waiting line through the built program: every
// login method and the token command (with a refresh) at the highest
// verbosity show their steps, and no secret the test knows appears in
// anything they print; a login configuration slow to arrive is named once.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base64.hpp"
#include "platform/url.hpp"
#include "support/api_server_peer.hpp"
#include "support/file_text.hpp"
#include "support/https_test_server.hpp"
#include "support/identity_service_peer.hpp"
#include "support/peer_process.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_peers.hpp"
#include "support/tls_fixture.hpp"
#include "token_e2e_support.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using identity::test_support::IdentityServicePeer;
using testing::readFile;

// What one method's runs printed, the secrets they must not print, and
// lines of their steps that must be there.
struct Outcome {
  std::string output;  // standard output and standard error of every run
  // Searched for as plain substrings of `output`, so a secret that can also show up in an encoded
  // form needs that form listed too. Each must have at least 8 characters, or the test stops.
  std::vector<std::string> secrets;
  // Matched as fragments anywhere in `output`, not as whole lines, and their order is not checked.
  std::vector<std::string> wantLines;
};

// Appends what a run printed, failing the test when the run failed.
void record(Outcome& outcome, const Result<testing::ProcessResult>& run) {
  // A fatal failure returns only from this helper: the login method that called it carries on,
  // with nothing added to `output`.
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->exitStatus, 0) << run->out << run->err;
  // Standard output counts as well, so what the token command hands to kubectl is searched along
  // with the log on standard error.
  outcome.output += run->out + run->err;
}

// The values of the token and secret flags and variables of the exec entry of `user`.
std::vector<std::string> execSecrets(const std::string& kubeconfig, const std::string& user) {
  std::vector<std::string> secrets;
  for (const auto& arg : token_e2e::execArguments(kubeconfig, user)) {
    // For "--id-token=abc" the name is "--id-token" and the value "abc". An argument without '='
    // gives `npos`, which makes the whole argument the name, and is skipped below.
    const auto equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    // "--access-token-expiry" contains "token" but holds only a time, which the log may show,
    // hence the exception for "expiry".
    if (equals != std::string::npos && (name.contains("token") || name.contains("secret")) &&
        !name.contains("expiry")) {
      secrets.push_back(arg.substr(equals + 1));
    }
  }
  // Variables are taken whatever their name, unlike the flags. Empty ones are left out because an
  // empty string is found in every output.
  for (const auto& [name, value] : token_e2e::execEnvironment(kubeconfig, user)) {
    if (!value.empty()) secrets.push_back(value);
  }
  return secrets;
}

// Each login method runs the built program against a peer of its own and returns an `Outcome`; the
// test then does the searching in one place. The runs share one temporary directory as home, and
// one kubeconfig in it, so the file has to be removed between methods.
class VerboseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in `SetUp` keeps the test body from running, so a missing peer or program is
    // reported once instead of as a string of failed logins.
    ASSERT_TRUE(testing::browserPeersInstalled("oidc-provider"));
    ASSERT_TRUE(fs::exists(token_e2e::programPath())) << token_e2e::programPath();
  }

  testing::ProcessOptions options(const std::vector<std::string>& extra = {}) const {
    // Home and kubeconfig point into the temporary directory, away from the files of whoever runs
    // the test. The peers' directory comes first in PATH, so its programs are found before the
    // system's. Disabling the EC2 metadata lookup keeps the AWS credential search off the network.
    std::vector<std::string> environment = {
        "HOME=" + dir_.path().string(),
        "KUBECONFIG=" + kubeconfig(),
        "PATH=" + peers_.string() + ":/usr/bin:/bin",
        "RESULT_FILE=" + dir_.file("browser.json"),
        "AWS_EC2_METADATA_DISABLED=true",
    };
    // Appended without removing duplicates: an extra variable that repeats a name above leaves
    // both entries in the list.
    environment.insert(environment.end(), extra.begin(), extra.end());
    testing::ProcessOptions options;
    options.environment = environment;
    return options;
  }
  Result<testing::ProcessResult> run(std::vector<std::string> args,
                                     const std::vector<std::string>& extra = {}) const {
    return testing::runProcess(token_e2e::programPath(), args, options(extra));
  }
  std::string kubeconfig() const { return dir_.file("kubeconfig"); }

 public:
  // Each login method run at the highest verbosity.
  Outcome oidcLoginAndRefresh();
  Outcome ldapLogin();
  Outcome awsLoginAndToken();
  Outcome centralizedLogin();

 protected:
  // Takes the first user, which is the one just written only if the kubeconfig was removed before
  // the login. `LoadFile` throws when the login wrote no file.
  std::string onlyUser() const {
    const YAML::Node written = YAML::LoadFile(kubeconfig());
    return written["users"][0]["name"].as<std::string>();
  }

  const fs::path peers_ = testing::testPeersDirectory();
  testing::TempDir dir_{"orvane-verbose"};
};

// An OIDC login in the browser, then the token command refreshing what it wrote.
Outcome VerboseTest::oidcLoginAndRefresh() {
  Outcome outcome;
  const std::string secret = "verbose-client-secret";
  // The same URI goes to the provider, the login configuration and CALLBACK_URL. OpenID Connect
  // compares redirect URIs exactly, so the port is picked once and reused.
  const std::string redirectURI =
      "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) + "/callback";
  // Without rotation the refresh may leave the refresh token as it was, so the list of secrets can
  // hold it twice, which does no harm.
  token_e2e::OidcProviderPeer provider(false, redirectURI, secret);
  const std::string config =
      dir_.write("oidc.yaml",
                 "apiVersion: authentication.vexa.io/v2alpha1\nkind: ClientConfig\nspec:\n  name: c\n"
                 "  server: https://127.0.0.1:6443\n  authentication:\n  - name: sso\n    oidc:\n"
                 "      clientID: kubectl\n      clientSecret: " +
                     secret + "\n      issuerURI: " + provider.issuer() +
                     "\n      kubectlRedirectURI: " + redirectURI + "\n      enableAccessToken: true\n");
  record(outcome, run({"login", "--v=10", "--cluster", "c", "--login-config", config},
                      {"CALLBACK_URL=" + redirectURI}));
  // HTTP basic authentication sends "kubectl:<secret>" in base64, where a search for the plain
  // secret would miss it.
  outcome.secrets = {secret, base64::encode(std::string("kubectl:") + secret)};
  const std::string name = onlyUser();
  // Read before the token command runs, because its refresh rewrites the entry and these first
  // tokens would then be gone from the file.
  const auto issued = execSecrets(kubeconfig(), name);
  EXPECT_GE(issued.size(), 3u) << "ID, access and refresh token";
  outcome.secrets.insert(outcome.secrets.end(), issued.begin(), issued.end());
  // The authorization code, as the browser was sent back with it.
  const auto page = nlohmann::json::parse(readFile(dir_.file("browser.json")), nullptr, false);
  // With exceptions turned off, `parse` returns a discarded value for a missing or broken file.
  // That is not an object, so it ends in the failure below rather than a throw.
  if (page.is_object()) {
    const auto callback = url::parse(page.value("url", ""));
    // A callback ending in "?code=abc&state=x" gives {"abc"}. An unreadable URL or one without a
    // code gives an empty list, which the size check reports.
    const auto code =
        callback ? url::parseQuery(callback->rawQuery).values["code"] : std::vector<std::string>{};
    EXPECT_EQ(code.size(), 1u) << page.dump();
    outcome.secrets.insert(outcome.secrets.end(), code.begin(), code.end());
  } else {
    ADD_FAILURE() << "no callback page recorded";
  }

  // The token command with the access token due: a refresh at the provider.
  std::vector<std::string> args = {"token", "-v", "10"};
  // `arg` is a copy, so the new expiry reaches this command line only and the kubeconfig keeps the
  // one the login wrote.
  for (auto arg : token_e2e::execArguments(kubeconfig(), name)) {
    if (arg.starts_with("--access-token-expiry=")) {
      arg = "--access-token-expiry=" + std::to_string(token_e2e::unixTimeIn(std::chrono::seconds(30)));
    }
    args.push_back(arg);
  }
  std::vector<std::string> variables;
  for (const auto& [variable, value] : token_e2e::execEnvironment(kubeconfig(), name))
    variables.push_back(variable + "=" + value);
  record(outcome, run(args, variables));
  // Read again for the tokens the refresh wrote, which the first reading could not contain.
  const auto refreshed = execSecrets(kubeconfig(), name);
  outcome.secrets.insert(outcome.secrets.end(), refreshed.begin(), refreshed.end());
  // The request lines stop after "in " because the duration that follows differs from run to run.
  // The Authorization line shows that the header is still named while its value is replaced.
  outcome.wantLines = {"login configuration of cluster c read from " + config,
                       "GET " + provider.issuer() + "/.well-known/openid-configuration 200 OK in ",
                       "POST " + provider.issuer() + "/token 200 OK in ",
                       "Request Headers:\n",
                       "    Authorization: REDACTED\n",
                       "Response Headers:\n"};
  return outcome;
}

// An LDAP login through the token service behind the stand-in API server.
Outcome VerboseTest::ldapLogin() {
  Outcome outcome;
  sts::testing::ApiServerPeer peer(sts::testing::ldapLoginOptions());
  EXPECT_TRUE(peer.started());
  const std::string config = dir_.write("ldap.yaml", sts::testing::ldapLoginConfig(peer, "l"));
  const std::string password = "verbose-ldap-password";
  // User name and password are passed in base64, so the password must stay out of the output in
  // both forms. The methods also spell the flag differently (--v=10, -v 10, -v=10, --v 10), which
  // covers each way of writing it.
  record(outcome, run({"login", "-v=10", "--cluster", "l", "--login-config", config, "--ldap-username",
                       base64::encode("alice"), "--ldap-password", base64::encode(password)}));
  peer.stop();
  outcome.secrets = {password, base64::encode(password), "issued-token"};
  outcome.wantLines = {"GET " + peer.server() + "/api/v1/namespaces/", " 200 OK in ", "POST https://",
                       "Request Headers:\n"};
  return outcome;
}

// An AWS login, then the token command signing with keys from the environment.
Outcome VerboseTest::awsLoginAndToken() {
  Outcome outcome;
  const std::string config =
      dir_.write("aws.yaml",
                 "apiVersion: authentication.vexa.io/v2alpha1\nkind: ClientConfig\nspec:\n  name: a\n"
                 "  server: https://127.0.0.1:6443\n  authentication:\n"
                 "  - {name: iam, aws: {region: eu-west-1}}\n");
  // The access key ID is not among the secrets below: it only identifies the key, and a presigned
  // URL carries it openly.
  const std::vector<std::string> credentials = {"AWS_ACCESS_KEY_ID=AKIDVERBOSETEST",
                                                "AWS_SECRET_ACCESS_KEY=verbose-aws-secret-key",
                                                "AWS_SESSION_TOKEN=verbose-aws-session-token"};
  record(outcome, run({"login", "--v", "10", "--cluster", "a", "--login-config", config}, credentials));
  const auto token =
      run({"token", "--v=10", "--type=aws", "--cluster=a", "--aws-sts-region=eu-west-1"}, credentials);
  record(outcome, token);
  outcome.secrets = {"verbose-aws-secret-key", "verbose-aws-session-token"};
  // The signature of the presigned URL inside the token handed to kubectl.
  const auto credential = token ? token_e2e::parseExecCredential(token->out) : nlohmann::json();
  const std::string bearer = credential.is_object() ? credential["status"].value("token", "") : "";
  // The base64 text starts after the first 11 characters. `min` keeps `substr` from throwing on a
  // shorter token: with 5 characters it starts at 5 and yields an empty string.
  const auto presigned =
      base64::decode(bearer.substr(std::min<std::size_t>(bearer.size(), 11)), base64::kRawURLEncoding);
  const auto query = presigned ? url::parse(*presigned) : Result<url::URL>(fail("no token"));
  const auto signature =
      query ? url::parseQuery(query->rawQuery).values["X-Amz-Signature"] : std::vector<std::string>{};
  // The token itself is part of the recorded output, but there the signature is inside base64, so
  // a plain match means that the URL was logged.
  EXPECT_EQ(signature.size(), 1u) << bearer;
  outcome.secrets.insert(outcome.secrets.end(), signature.begin(), signature.end());
  outcome.wantLines = {"login configuration of cluster a read from " + config,
                       "AWS credentials from environment"};
  return outcome;
}

// A login through the identity service in the browser.
Outcome VerboseTest::centralizedLogin() {
  Outcome outcome;
  IdentityServicePeer service;
  // The service's CA certificate travels inside the configuration, as base64 of its PEM text.
  const std::string config = dir_.write(
      "central.yaml",
      "configVersion: v1\nkind: CentralizedLoginConfig\nspec:\n  qenLoginURI: " + service.baseURL() +
          "\n  qenCertificateAuthorityData: " + base64::encode(service.ca().certPem()) +
          "\n  cluster:\n  - name: b\n    server: https://127.0.0.1:6443\n");
  record(outcome, run({"login", "--v=10", "--login-config", config, "--cluster", "b", "--user", "alice"},
                      {"CALLBACK_URL=http://127.0.0.1:", "TRUSTED_SPKI=" + service.serverKeyHash()}));
  const YAML::Node written = YAML::LoadFile(kubeconfig());
  for (const auto& user : written["users"]) {
    if (user["user"]["token"]) outcome.secrets.push_back(user["user"]["token"].as<std::string>());
  }
  EXPECT_FALSE(outcome.secrets.empty()) << "the cluster token written";
  // The space before the base URL stands between method and URL, so a request of any method
  // matches.
  outcome.wantLines = {"centralized login configuration read from " + config, " " + service.baseURL() + "/",
                       " 200 OK in "};
  return outcome;
}

TEST_F(VerboseTest, EveryMethodShowsItsStepsAndNoSecretAtTheHighestVerbosity) {
  struct Case {
    std::string name;
    Outcome (VerboseTest::*run)();
  };
  // The methods are public for these pointers: `TEST_F` makes a derived class, which may not form
  // `&VerboseTest::name` for a protected member.
  const std::vector<Case> cases = {
      {"OIDC login, then token with a refresh", &VerboseTest::oidcLoginAndRefresh},
      {"LDAP login", &VerboseTest::ldapLogin},
      {"AWS login, then token", &VerboseTest::awsLoginAndToken},
      {"centralized login", &VerboseTest::centralizedLogin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // The methods read secrets and user names back from this file, so an earlier method's entries
    // must not remain. The error code keeps a missing file from throwing.
    fs::remove(kubeconfig(), ignored);
    const Outcome outcome = (this->*c.run)();
    for (const auto& line : outcome.wantLines) {
      EXPECT_NE(outcome.output.find(line), std::string::npos) << line << "\nnot in\n" << outcome.output;
    }
    for (const auto& secret : outcome.secrets) {
      // A very short value could match by chance, and an empty one would match always. This check
      // is fatal and skips the remaining methods, while the searches only record a failure.
      ASSERT_GE(secret.size(), 8u) << "too short to search for: " << secret;
      EXPECT_EQ(outcome.output.find(secret), std::string::npos) << secret << "\nin\n" << outcome.output;
    }
  }
}

// A login whose configuration arrives after the announcement time says once
// what it waits for; a quick one says nothing of the kind.
TEST_F(VerboseTest, ALoginSaysOnceWhatItWaitsFor) {
  const std::string loginConfig =
      "apiVersion: authentication.vexa.io/v2alpha1\nkind: ClientConfig\nspec:\n  name: a\n"
      "  server: https://127.0.0.1:6443\n  authentication:\n  - {name: iam, aws: {region: eu-west-1}}\n";
  testing::HttpsTestServer server;
  // The handlers use `loginConfig` by reference, so it is declared before the server and outlives
  // it.
  server.routes().Get("/slow.yaml", [&](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    response.set_content(loginConfig, "application/yaml");
  });
  server.routes().Get("/quick.yaml", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(loginConfig, "application/yaml");
  });
  server.start();
  // Built after `start()`, since it needs the server's port. The closing newline makes only a
  // finished line count.
  const std::string waiting = "waiting for 127.0.0.1:" + std::to_string(server.port()) + " ...\n";
  struct Case {
    std::string path;
    std::size_t wantLines;
  };
  for (const auto& c : std::vector<Case>{{"/slow.yaml", 1}, {"/quick.yaml", 0}}) {
    SCOPED_TRACE(c.path);
    const auto login = run({"login", "--validate", "--cluster", "a", "--login-config", server.url(c.path)});
    ASSERT_TRUE(login.has_value());
    EXPECT_EQ(login->exitStatus, 0) << login->out << login->err;
    std::size_t lines = 0;
    // Searching on from `at + 1` finds every occurrence, so an announcement repeated during the
    // 3.5 second wait gives 2 and fails.
    for (auto at = login->err.find(waiting); at != std::string::npos; at = login->err.find(waiting, at + 1))
      ++lines;
    EXPECT_EQ(lines, c.wantLines) << login->err;
    EXPECT_EQ(login->out.find("waiting"), std::string::npos) << login->out;
  }
  server.stop();
}

}  // namespace
}  // namespace orvane
