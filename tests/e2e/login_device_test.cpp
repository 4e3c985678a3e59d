// The device-code login end to end: the built program asks the real OpenID
// provider of tests/peers for a device code, the headless browser confirms it
// on the provider's verification page, and kubectl calls a local HTTPS API
// server with the entry the login wrote. The provider's answers to the polls
// are steered by its switches, and it logs when each poll arrived.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base64.hpp"
#include "platform/http_client.hpp"
#include "platform/oidc/discovery.hpp"
#include "platform/oidc/id_token_verifier.hpp"
#include "support/file_text.hpp"
#include "support/https_test_server.hpp"
#include "support/kubectl_binaries.hpp"
#include "support/oidc_provider_peer.hpp"
#include "support/peer_process.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_peers.hpp"
#include "support/tls_fixture.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// The milliseconds between the polls the provider logged.
std::vector<long long> pollGaps(const fs::path& log) {
  std::vector<long long> times;
  std::istringstream lines(testing::readFile(log));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) times.push_back(std::stoll(line));
  }
  std::vector<long long> gaps;
  for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  return gaps;
}

class LoginDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::browserPeersInstalled("oidc-provider"));
    ASSERT_NE(binaryDir, nullptr);
  }

  // The login configuration of cluster "c" at `issuer` and the API server at `server`.
  std::string loginConfig(const fs::path& dir, const std::string& issuer, const std::string& server,
                          const std::string& caPem) const {
    const std::string path = (dir / "login.yaml").string();
    std::ofstream(path) << "apiVersion: authentication.vexa.io/v2alpha1\nkind: ClientConfig\nspec:\n"
                           "  name: c\n  server: "
                        << server << "\n  certificateAuthorityData: " << base64::encode(caPem)
                        << "\n  authentication:\n  - name: sso\n    oidc:\n      clientID: kubectl\n"
                           "      clientSecret: test-secret\n      issuerURI: "
                        << issuer << "\n      kubectlRedirectURI: " << redirectURI << "\n";
    return path;
  }

  // Everything under `dir`; the browser stand-in of the peers first on PATH
  // drives the verification page; `extra` (NAME=VALUE) is added.
  testing::ProcessOptions programOptions(const fs::path& dir, const std::vector<std::string>& extra) const {
    testing::ProcessOptions options;
    std::vector<std::string> environment{
        "HOME=" + dir.string(),
        "KUBECONFIG=" + (dir / "kubeconfig").string(),
        "PATH=" + peers.string() + ":/usr/bin:/bin",
        "RESULT_FILE=" + (dir / "browser.json").string(),
        "DISPLAY=:0",
    };
    environment.insert(environment.end(), extra.begin(), extra.end());
    options.environment = environment;
    return options;
  }

  const fs::path peers = testing::testPeersDirectory();
  const char* binaryDir = std::getenv("ORVANE_BINARY_DIR");
  const std::string redirectURI =
      "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) + "/callback";
};

TEST_F(LoginDeviceTest, DeviceCodeLoginsAtTheRealProvider) {
  testing::TestCertificateAuthority authority;
  testing::HttpsTestServer apiServer(authority.issue({"127.0.0.1"}));
  std::mutex mutex;
  std::vector<std::string> subjects;
  std::unique_ptr<oidc::IDTokenVerifier> verifier;
  apiServer.routes().Get("/version", [&](const httplib::Request& request, httplib::Response& response) {
    const std::string header = request.get_header_value("Authorization");
    std::lock_guard lock(mutex);
    auto token = header.starts_with("Bearer ") && verifier ? verifier->verify(header.substr(7))
                                                           : Result<oidc::IDToken>(fail("no bearer token"));
    if (!token) {
      response.status = 401;
      return;
    }
    subjects.push_back(token->subject);
    response.set_content(R"({"major":"1","minor":"30","gitVersion":"v1.30.0"})", "application/json");
  });
  apiServer.start();
  const std::string server = "https://127.0.0.1:" + std::to_string(apiServer.port());
  // The verifier's key set fetches through it: it outlives every case.
  const auto client = http::makeClient({.useEnvironmentProxy = false});

  const struct Case {
    const char* name;
    std::vector<std::string> providerSwitches;
    std::vector<std::string> programVariables;
    std::vector<std::string> flags;
    std::string wantError;  // "" for a login that succeeds
  } cases[] = {
      {"pending several times, then approved",
       {"DEVICE_FLOW=1", "PENDING_POLLS=2"},
       {},
       {"--grant-type=device-code"},
       ""},
      {"slow_down", {"DEVICE_FLOW=1", "SLOW_DOWN_POLLS=1"}, {}, {"--grant-type", "device-code"}, ""},
      {"denied in the page",
       {"DEVICE_FLOW=1"},
       {"DEVICE_DENY=1"},
       {"--grant-type=device-code"},
       "the sign-in was denied at the identity provider (access_denied)"},
      {"short-lived device code",
       {"DEVICE_FLOW=1", "DEVICE_CODE_TTL=2"},
       {"XDG_OPEN_FAIL=1"},
       {"--grant-type=device-code"},
       "the device code expired before the sign-in was approved (expired_token); run the login again"},
      {"provider without the endpoint", {}, {}, {"--no-browser"}, "offers no device authorization"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir temp("orvane-login-device");
    const fs::path dir = temp.path();
    const fs::path pollLog = dir / "polls.log";
    std::vector<std::string> switches = c.providerSwitches;
    switches.push_back("POLL_LOG=" + pollLog.string());
    testing::OidcProviderPeer provider(false, redirectURI, "test-secret", switches);
    {
      auto discovered = oidc::newProvider(*client, provider.issuer());
      ASSERT_TRUE(discovered) << discovered.error().message();
      std::lock_guard lock(mutex);
      verifier = std::make_unique<oidc::IDTokenVerifier>(
          provider.issuer(), discovered->keys,
          oidc::VerifierConfig{.clientID = "kubectl", .supportedSigningAlgs = {"RS256"}}, systemClock());
      subjects.clear();
    }
    const std::string config = loginConfig(dir, provider.issuer(), server, authority.certPem());
    std::vector<std::string> variables = c.programVariables;
    variables.push_back("DEVICE_FLOW=1");  // the browser driver confirms a device code
    const testing::ProcessOptions options = programOptions(dir, variables);
    std::vector<std::string> args{"login", "--cluster", "c", "--login-config", config};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // A guard against a login that never ends, not a measure of speed.
    args.insert(args.begin(), {"120", std::string(binaryDir) + "/kubectl-orvane"});
    auto login = testing::runProcess("timeout", args, options);
    ASSERT_TRUE(login.has_value());
    const fs::path kubeconfig = dir / "kubeconfig";
    if (!c.wantError.empty()) {
      EXPECT_NE(login->exitStatus, 0) << login->err;
      EXPECT_NE(login->exitStatus, 124) << "still waiting\n" << login->err;
      EXPECT_NE((login->out + login->err).find(c.wantError), std::string::npos) << login->out << login->err;
      EXPECT_FALSE(fs::exists(kubeconfig)) << "nothing written";
      continue;
    }
    ASSERT_EQ(login->exitStatus, 0) << login->out << login->err;
    EXPECT_EQ(login->out, "");
    EXPECT_NE(
        login->err.find("To sign in, open " + provider.issuer() + "/device on any device and enter the code"),
        std::string::npos)
        << login->err;
    EXPECT_NE(login->err.find("OIDC Authentication successful."), std::string::npos) << login->err;

    const std::vector<long long> gaps = pollGaps(pollLog);
    if (std::string(c.name) == "slow_down") {
      // The provider asks for polls a second apart; after slow_down the
      // program waits five seconds more.
      ASSERT_EQ(gaps.size(), 1U) << login->err;
      EXPECT_GE(gaps[0], 5500) << "the interval did not grow";
    } else {
      EXPECT_EQ(gaps.size(), 2U) << "two pending answers, then the token";
      for (const long long gap : gaps) EXPECT_GE(gap, 900) << "polls at least the interval apart";
    }

    // kubectl sends the ID token of the device login (the legacy auth-provider entry).
    const auto& kubectl = testing::kubectlBinaries().front();
    ASSERT_TRUE(kubectl.problem.empty()) << kubectl.problem;
    auto call = testing::runProcess(kubectl.path, {"get", "--raw", "/version"}, options);
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->exitStatus, 0) << call->out << call->err;
    std::lock_guard lock(mutex);
    ASSERT_FALSE(subjects.empty());
    EXPECT_EQ(subjects.front(), "alice");
  }
  apiServer.stop();
}

// A provider that requires PKCE accepts the browser login, which sends the
// challenge because the provider's discovery lists S256.
TEST_F(LoginDeviceTest, ABrowserLoginSatisfiesAProviderThatRequiresPKCE) {
  testing::OidcProviderPeer provider(false, redirectURI, "test-secret", {"PKCE_REQUIRED=1"});
  const testing::TempDir temp("orvane-login-pkce");
  const fs::path dir = temp.path();
  testing::TestCertificateAuthority authority;
  const std::string config =
      loginConfig(dir, provider.issuer(), "https://127.0.0.1:6443", authority.certPem());
  testing::ProcessOptions options = programOptions(dir, {"CALLBACK_URL=" + redirectURI});
  auto login = testing::runProcess("timeout",
                                   {"120", std::string(binaryDir) + "/kubectl-orvane", "login", "--cluster",
                                    "c", "--login-config", config},
                                   options);
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->exitStatus, 0) << login->out << login->err;
  EXPECT_TRUE(fs::exists(dir / "kubeconfig"));
}

}  // namespace
}  // namespace orvane
