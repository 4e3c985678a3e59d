// The login end to end with real peers: the OpenID provider of tests/peers
// (the certified oidc-provider package) and headless Chromium, reached through
// an "xdg-open" stand-in placed first on PATH that drives the browser through
// the provider's login and consent pages.
#include <gtest/gtest.h>
#include <httplib.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "auth/oidc/main_oidc.hpp"
#include "platform/oidc/jwt.hpp"
#include "support/file_text.hpp"
#include "support/oidc_provider_peer.hpp"
#include "support/peer_process.hpp"
#include "support/process.hpp"
#include "support/scoped_environment.hpp"
#include "support/test_environment.hpp"

namespace orvane::auth::oidc {
namespace {

namespace fs = std::filesystem;
using orvane::testing::readFile;

// The desktop opener (the stand-in on PATH). Should it fail, the callback is
// called without parameters so that the login ends instead of waiting.
class BrowserThatEndsTheLogin final : public Browser {
 public:
  // The port must be the one in the redirect URI, since the fallback request has to reach the
  // server that the login itself runs.
  explicit BrowserThatEndsTheLogin(int port) : port_(port) {}
  // Starts as success and changes only in open(), so a login that never asks for a browser leaves
  // it ok.
  Result<void> outcome = ok();

  // Keeps the opener's result as well as returning it, so that the test can tell a browser that
  // could not be started from a login that failed for its own reasons.
  Result<void> open(const std::string& loginURL) override {
    outcome = desktopBrowser().open(loginURL);
    if (!outcome) httplib::Client("127.0.0.1", port_).Get("/callback");
    return outcome;
  }

 private:
  int port_;
};

// With ORVANE_SOURCE_DIR unset the path is relative, "./tests/peers", so the tests then have to be
// started from the root of the source tree.
fs::path peersDir() {
  const char* source = std::getenv("ORVANE_SOURCE_DIR");
  return fs::path(source != nullptr ? source : ".") / "tests" / "peers";
}

// One provider process serves the whole suite and is held in static members, while each test gets
// its own working directory from SetUp and loses it in TearDown.
class ProviderLoginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The port comes first because redirectURI() reads it and the provider is constructed with
    // that URI; with port 40123 the URI ends in ":40123/callback".
    port_ = testing::unusedLoopbackPort();
    if (!fs::exists(peersDir() / "node_modules" / "oidc-provider") || !fs::exists("/usr/bin/chromium")) {
      return;  // reported by each test
    }
    provider_ = new testing::OidcProviderPeer(false, redirectURI(), "test-secret");
  }
  static void TearDownTestSuite() {
    // Deleting null does nothing, which covers a suite whose peers were missing. The reset keeps a
    // repeated run in the same process from finding a dangling pointer.
    delete provider_;
    provider_ = nullptr;
  }
  static std::string redirectURI() { return "http://127.0.0.1:" + std::to_string(port_) + "/callback"; }

  void SetUp() override {
    // A fatal failure here keeps the test body from running, so missing peers show up as a failed
    // test and not as a skipped one.
    ASSERT_NE(provider_, nullptr) << "the test peers are missing: run scripts/install-deps";
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("orvane-provider-login-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static int port_;
  static testing::OidcProviderPeer* provider_;
  fs::path dir_;
};

int ProviderLoginTest::port_ = 0;
testing::OidcProviderPeer* ProviderLoginTest::provider_ = nullptr;

TEST_F(ProviderLoginTest, BrowserLoginWritesVerifiedTokensOrFailsWithoutTouchingKubeconfig) {
  struct Case {
    std::string name;
    std::string clientID;
    bool enableAccessToken;
    std::string algorithm;  // of the ID token written; empty: the login fails
  };
  // The first and third cases differ in the client ID alone, so it is the client ID that makes the
  // one shared provider alter the nonce.
  const std::vector<Case> cases{
      {"exec form, RS256", "kubectl", true, "RS256"},
      {"legacy form, ES256", "kubectl-ec", false, "ES256"},
      {"provider signs another nonce", "kubectl-nonce", true, ""},
  };
  const std::string issuer = provider_->issuer();
  const fs::path peers = peersDir();
  const fs::path resultFile = dir_ / "browser.json";
  // The opener is started as a child process and inherits these variables. RESULT_FILE is the way
  // back: the test reads there what page the browser ended on.
  const orvane::testing::ScopedEnvironment browserScript(
      {{"PATH", peers.string() + ":" + std::getenv("PATH")},
       {"CALLBACK_URL", redirectURI()},
       {"RESULT_FILE", resultFile.string()}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path kubeconfig = dir_ / (c.clientID + ".yaml");
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
    // closed before readFile takes the copy for comparison.
    std::ofstream(kubeconfig) << "apiVersion: v1\nkind: Config\nclusters: []\n";
    const std::string before = readFile(kubeconfig);
    // Without this, the page left by the previous case could pass for the result of this one.
    // Removing a file that does not exist is no error.
    fs::remove(resultFile);

    OIDCConfig config;
    config.ClientID = c.clientID;
    config.ClientSecret = "test-secret";
    config.IssuerURL = issuer;
    // This has to be the same URI the provider was constructed with.
    config.KubectlRedirectURI = redirectURI();
    config.ClusterName = "prod";
    config.ClusterServer = "https://api.prod.example:6443";
    config.User = "alice";
    config.CommandName = "/usr/local/bin/kubectl-orvane";
    config.EnableAccessToken = c.enableAccessToken;
    config.KubeConfig = kubeconfig.string();
    std::ostringstream log;
    Logger logger(log, systemClock());
    // The environment keeps plain pointers to the logger and the browser, so both locals have to
    // live until MainOIDC has returned.
    OIDCLoginEnvironment environment = oidcLoginEnvironment(orvane::testing::testEnvironment());
    environment.logger = &logger;
    BrowserThatEndsTheLogin browser(port_);
    environment.browser = &browser;
    environment.onServeError = [](const Error& error) { ADD_FAILURE() << error.message(); };

    auto login = MainOIDC(config, environment);
    // Checked before the login result: when the opener fails, the login ends with an error caused
    // by the bare callback, which would hide the real reason.
    ASSERT_TRUE(browser.outcome) << browser.outcome.error().message();

    // With exceptions turned off, text that is not JSON gives a discarded value, which the
    // is_object() check then reports.
    const nlohmann::json page = nlohmann::json::parse(readFile(resultFile), nullptr, false);
    ASSERT_TRUE(page.is_object()) << "the browser never reached the callback";
    if (c.algorithm.empty()) {
      ASSERT_FALSE(login);
      const std::string& message = login.error().message();
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(message.rfind("invalid ID token nonce: got \"", 0), 0U) << message;
      EXPECT_NE(message.find("-tampered\", want \""), std::string::npos) << message;
      // The browser gets only a general text, while the nonce details stay in the returned error.
      EXPECT_EQ(page["status"], 500);
      EXPECT_EQ(
          page["text"],
          "Authentication unsuccessful. Please see terminal output or contact your cluster administrator.");
      EXPECT_EQ(readFile(kubeconfig), before);
      continue;
    }
    ASSERT_TRUE(login) << login.error().message();
    EXPECT_EQ(page["status"], 200);
    EXPECT_EQ(page["text"], "Authentication successful. Please close this window.");

    const YAML::Node written = YAML::LoadFile(kubeconfig.string());
    // The context name joins ClusterName and User: "prod" and "alice" give "prod-alice".
    EXPECT_EQ(written["current-context"].as<std::string>(), "prod-alice");
    std::string idToken;
    if (c.enableAccessToken) {
      const YAML::Node exec = written["users"][0]["user"]["exec"];
      std::vector<std::string> args;
      for (const auto& arg : exec["args"]) args.push_back(arg.as<std::string>());
      // Fatal, because the reads by index below would run past the end of a shorter list.
      ASSERT_GE(args.size(), 5U);
      EXPECT_EQ(args[0], "token");
      EXPECT_EQ(args[1], "--type=oidc");
      EXPECT_EQ(args[2], "--client-id=" + c.clientID);
      EXPECT_EQ(args[3], "--idp-issuer-url=" + issuer);
      // The map makes the order of the entries irrelevant. A variable that was not written reads
      // as an empty string, which the checks below reject.
      std::map<std::string, std::string> variables;
      for (const auto& variable : exec["env"]) {
        variables[variable["name"].as<std::string>()] = variable["value"].as<std::string>();
      }
      idToken = variables["ORVANE_ID_TOKEN"];
      EXPECT_FALSE(variables["ORVANE_REFRESH_TOKEN"].empty());
      EXPECT_FALSE(variables["ORVANE_ACCESS_TOKEN"].empty());
    } else {
      const YAML::Node entry = written["users"][0]["user"]["auth-provider"]["config"];
      idToken = entry["id-token"].as<std::string>();
      EXPECT_FALSE(entry["refresh-token"].as<std::string>().empty());
    }
    auto jwt = orvane::oidc::parseJwt(idToken);
    ASSERT_TRUE(jwt) << jwt.error().message();
    // Shows that the case really used the signing algorithm it is named after.
    EXPECT_EQ(jwt->header["alg"], c.algorithm);
    EXPECT_EQ(jwt->claims["iss"], issuer);
    EXPECT_EQ(jwt->claims["sub"], "alice");
    EXPECT_EQ(jwt->claims["aud"], c.clientID);
  }
}

}  // namespace
}  // namespace orvane::auth::oidc
