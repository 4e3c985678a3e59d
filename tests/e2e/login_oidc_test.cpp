// An OIDC login end to end: the built program logs in at the real OpenID
// provider of tests/peers through the headless browser, then kubectl calls a
// local HTTPS API server with the kubeconfig entry the login wrote. The API
// server accepts only ID tokens whose signature checks out against the
// provider's keys.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "credentials/combo_token.hpp"
#include "platform/base64.hpp"
#include "platform/http_client.hpp"
#include "platform/oidc/discovery.hpp"
#include "platform/oidc/id_token_verifier.hpp"
#include "support/https_test_server.hpp"
#include "support/kubectl_binaries.hpp"
#include "support/peer_process.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_peers.hpp"
#include "support/tls_fixture.hpp"
#include "token_e2e_support.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// The ID token a bearer token carries: the token itself (legacy form), or
// the ID token inside the combo token the token command hands kubectl.
std::string idTokenOf(const std::string& bearer) {
  if (auto bytes = base64::decode(bearer)) {
    if (auto combo = credentials::parseBearerToken(*bytes); combo && combo->GetOidcComboToken() != nullptr)
      return combo->GetOidcComboToken()->GetIdToken();
  }
  return bearer;
}

// The peers, the built program and a redirect URI on a free loopback port.
class LoginOidcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::browserPeersInstalled("oidc-provider"));
    ASSERT_NE(binaryDir, nullptr);
  }

  // The environment of the program and kubectl: everything under `dir`, the
  // browser stand-in of the peers first on PATH; it writes what the browser
  // saw at the callback to `dir`/browser.json.
  testing::ProcessOptions programOptions(const fs::path& dir, const std::string& kubeconfig) const {
    testing::ProcessOptions options;
    options.environment = std::vector<std::string>{
        "HOME=" + dir.string(),
        "KUBECONFIG=" + kubeconfig,
        "PATH=" + peers.string() + ":/usr/bin:/bin",
        "CALLBACK_URL=" + redirectURI,
        "RESULT_FILE=" + (dir / "browser.json").string(),
    };
    return options;
  }

  const fs::path peers = testing::testPeersDirectory();
  const char* binaryDir = std::getenv("ORVANE_BINARY_DIR");
  const std::string redirectURI =
      "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) + "/callback";
};

TEST_F(LoginOidcTest, KubectlReachesTheApiServerWithTheTokenOfTheBrowserLogin) {
  token_e2e::OidcProviderPeer provider(false, redirectURI, "test-secret");
  auto client = http::makeClient({.useEnvironmentProxy = false});
  auto discovered = oidc::newProvider(*client, provider.issuer());
  ASSERT_TRUE(discovered) << discovered.error().message();
  const oidc::IDTokenVerifier verifier(provider.issuer(), discovered->keys,
                                       {.clientID = "kubectl", .supportedSigningAlgs = {"RS256"}},
                                       systemClock());

  // The API server: "/version" for a bearer token whose ID token verifies, 401 otherwise.
  testing::TestCertificateAuthority authority;
  testing::HttpsTestServer apiServer(authority.issue({"127.0.0.1"}));
  std::mutex mutex;
  std::vector<std::string> subjects;  // of the verified tokens, in order
  int refused = 0;
  apiServer.routes().Get("/version", [&](const httplib::Request& request, httplib::Response& response) {
    const std::string header = request.get_header_value("Authorization");
    auto token = header.starts_with("Bearer ") ? verifier.verify(idTokenOf(header.substr(7)))
                                               : Result<oidc::IDToken>(fail("no bearer token"));
    std::lock_guard lock(mutex);
    if (!token) {
      ++refused;
      response.status = 401;
      response.set_content(R"({"kind":"Status","code":401})", "application/json");
      return;
    }
    subjects.push_back(token->subject);
    response.set_content(R"({"major":"1","minor":"30","gitVersion":"v1.30.0"})", "application/json");
  });
  apiServer.start();

  struct Case {
    std::string name;
    bool enableAccessToken;
    std::string entryKey;  // of the user entry written
  };
  const std::vector<Case> cases = {
      {"legacy auth-provider form", false, "auth-provider"},
      {"exec form through the token command", true, "exec"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir temp("orvane-login-oidc");
    const fs::path dir = temp.path();
    const std::string loginConfig = (dir / "login.yaml").string();
    std::ofstream(loginConfig) << "apiVersion: authentication.vexa.io/v2alpha1\nkind: ClientConfig\nspec:\n"
                                  "  name: c\n  server: https://127.0.0.1:"
                               << apiServer.port()
                               << "\n  certificateAuthorityData: " << base64::encode(authority.certPem())
                               << "\n  authentication:\n  - name: sso\n    oidc:\n      clientID: kubectl\n"
                                  "      clientSecret: test-secret\n      issuerURI: "
                               << provider.issuer() << "\n      kubectlRedirectURI: " << redirectURI
                               << "\n      enableAccessToken: " << (c.enableAccessToken ? "true" : "false")
                               << "\n";
    const std::string kubeconfig = (dir / "kubeconfig").string();
    const testing::ProcessOptions options = programOptions(dir, kubeconfig);
    {
      std::lock_guard lock(mutex);
      subjects.clear();
      refused = 0;
    }
    auto login = testing::runProcess(std::string(binaryDir) + "/kubectl-orvane",
                                     {"login", "--cluster", "c", "--login-config", loginConfig}, options);
    ASSERT_TRUE(login.has_value());
    EXPECT_EQ(login->exitStatus, 0) << login->out << login->err;
    EXPECT_EQ(login->out, "");
    EXPECT_NE(login->err.find("OIDC Authentication successful."), std::string::npos) << login->err;
    std::ifstream written(kubeconfig);
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(c.entryKey + ":"), std::string::npos) << text;

    // The same entry used by each kubectl of kubectlBinaries().
    for (const auto& kubectl : testing::kubectlBinaries()) {
      SCOPED_TRACE(::testing::PrintToString(kubectl));
      if (!kubectl.problem.empty()) {
        ADD_FAILURE() << kubectl.problem;
        continue;
      }
      {
        std::lock_guard lock(mutex);
        subjects.clear();
        refused = 0;
      }
      auto call = testing::runProcess(kubectl.path, {"get", "--raw", "/version"}, options);
      ASSERT_TRUE(call.has_value());
      EXPECT_EQ(call->exitStatus, 0) << call->out << call->err;
      EXPECT_NE(call->out.find("v1.30.0"), std::string::npos) << call->out;
      // kubectl may ask more than once; every request carried the verified token of the login.
      std::lock_guard lock(mutex);
      EXPECT_FALSE(subjects.empty());
      for (const auto& subject : subjects) EXPECT_EQ(subject, "alice");
      EXPECT_EQ(refused, 0);
    }
  }
  apiServer.stop();
}

// The provider's key set is larger than any answer the program reads: the
// callback handler fails while verifying the ID token, and that failure ends
// the login at once, with the failure page in the browser, instead of leaving
// the login waiting for a callback that has already come.
TEST_F(LoginOidcTest, AKeySetOverTheSizeLimitEndsTheLoginWithTheFailurePage) {
  token_e2e::OidcProviderPeer provider(false, redirectURI, "test-secret", {"HUGE_KEY_SET=1"});
  const testing::TempDir temp("orvane-login-oidc-huge-keys");
  const fs::path dir = temp.path();
  const std::string loginConfig = (dir / "login.yaml").string();
  std::ofstream(loginConfig) << "apiVersion: authentication.vexa.io/v2alpha1\nkind: ClientConfig\nspec:\n"
                                "  name: c\n  server: https://127.0.0.1:6443\n"
                                "  authentication:\n  - name: sso\n    oidc:\n      clientID: kubectl\n"
                                "      clientSecret: test-secret\n      issuerURI: "
                             << provider.issuer() << "\n      kubectlRedirectURI: " << redirectURI << "\n";
  const std::string kubeconfig = (dir / "kubeconfig").string();
  const fs::path browserResult = dir / "browser.json";
  const testing::ProcessOptions options = programOptions(dir, kubeconfig);
  // A guard against a login that waits forever, not a measure of speed:
  // timeout(1) ends it with status 124.
  auto login = testing::runProcess("timeout",
                                   {"300", std::string(binaryDir) + "/kubectl-orvane", "login", "--cluster",
                                    "c", "--login-config", loginConfig},
                                   options);
  ASSERT_TRUE(login.has_value());
  EXPECT_NE(login->exitStatus, 124) << "the login was still waiting\n" << login->err;
  EXPECT_NE(login->exitStatus, 0) << login->out << login->err;
  // The program reports the failure on one of its streams; the size limit is its cause.
  const std::string output = login->out + login->err;
  EXPECT_NE(output.find("OIDC login failed: failed to verify ID token: oidc: fetching keys Get \""),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("/jwks\": answer larger than the limit of 4194304 bytes"), std::string::npos)
      << output;
  EXPECT_FALSE(fs::exists(kubeconfig)) << "nothing written";

  std::ifstream resultFile(browserResult);
  const std::string text((std::istreambuf_iterator<char>(resultFile)), std::istreambuf_iterator<char>());
  const auto page = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(page.is_object()) << text;
  EXPECT_EQ(page["status"], 500);
  EXPECT_EQ(page["text"],
            "Authentication unsuccessful. Please see terminal output or contact your cluster administrator.");
}

}  // namespace
}  // namespace orvane
