// A login through the identity service end to end: the built program, the
// stand-in identity service of tests/peers and headless Chromium behind the
// xdg-open stand-in; then kubectl calls a local HTTPS API server that accepts
// only tokens the stand-in issued for the cluster.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kubeconfig/kubeconfig_file.hpp"
#include "platform/base64.hpp"
#include "support/built_program.hpp"
#include "support/dialogue_process.hpp"
#include "support/https_test_server.hpp"
#include "support/identity_service_peer.hpp"
#include "support/kubectl_binaries.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_peers.hpp"
#include "support/tls_fixture.hpp"
#include "token_e2e_support.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using identity::test_support::IdentityServicePeer;
using kubeconfig::EntryKind;
using nlohmann::json;

class LoginCentralizedE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::browserPeersInstalled("playwright-core"));
    program_ = testing::builtProgram();
    ASSERT_FALSE(program_.empty());

    // The API server: "/version" for a bearer token the service issued for
    // cluster b and not revoked, 401 for anything else.
    apiServer_.routes().Get("/version", [this](const httplib::Request& request, httplib::Response& response) {
      const std::string header = request.get_header_value("Authorization");
      const json token = header.starts_with("Bearer ")
                             ? service_.control("introspect", {{"token", header.substr(7)}})
                             : json::object();
      std::lock_guard lock(mutex_);
      if (!token.is_object() || !token.value("active", false) || token.value("audience", "") != "b") {
        ++refused_;
        response.status = 401;
        response.set_content(R"({"kind":"Status","code":401})", "application/json");
        return;
      }
      users_.push_back(token.value("user", ""));
      response.set_content(R"({"major":"1","minor":"30","gitVersion":"v1.30.0"})", "application/json");
    });
    apiServer_.start();
  }
  void TearDown() override { apiServer_.stop(); }

  // The environment of a login: everything in the test's directory, the
  // browser stand-in first on PATH and told to trust the service's key.
  testing::ProcessOptions options(const std::vector<std::string>& extra = {}) const {
    testing::ProcessOptions options;
    std::vector<std::string> environment = {
        "HOME=" + dir_.path().string(),
        "KUBECONFIG=" + dir_.file("kubeconfig"),
        "PATH=" + peers_.string() + ":/usr/bin:/bin",
        // The callback server's port is the system's choice: any loopback
        // http URL is the callback (the service itself is https).
        "CALLBACK_URL=http://127.0.0.1:",
        "RESULT_FILE=" + dir_.file("browser.json"),
        "TRUSTED_SPKI=" + service_.serverKeyHash(),
        "AWS_EC2_METADATA_DISABLED=true",
    };
    environment.insert(environment.end(), extra.begin(), extra.end());
    options.environment = environment;
    return options;
  }

  std::string centralizedConfig() const {
    return dir_.write(
        "central.yaml",
        "configVersion: v1\nkind: CentralizedLoginConfig\nspec:\n  qenLoginURI: " + service_.baseURL() +
            "\n  qenCertificateAuthorityData: " + base64::encode(service_.ca().certPem()) +
            "\n  cluster:\n  - name: a\n    server: https://127.0.0.1:1\n  - name: b\n    server: " +
            apiServerURL() + "\n    certificateAuthorityData: " + base64::encode(authority_.certPem()) +
            "\n");
  }
  std::string apiServerURL() const { return "https://127.0.0.1:" + std::to_string(apiServer_.port()); }

  kubeconfig::KubeconfigFile kubeconfigFile() const {
    auto file = kubeconfig::KubeconfigFile::read(dir_.file("kubeconfig"));
    EXPECT_TRUE(file.has_value()) << file.error().message();
    return file ? *file : *kubeconfig::KubeconfigFile::parse(dir_.file("kubeconfig"), "");
  }
  static json entryOf(const kubeconfig::KubeconfigFile& file, EntryKind kind, const std::string& name) {
    const json* body = file.entry(kind, name);
    return body ? *body : json();
  }

  // The token of `user` in the kubeconfig, checked against the service.
  json introspectUserToken(const kubeconfig::KubeconfigFile& file, const std::string& user) {
    const std::string token = entryOf(file, EntryKind::user, user).value("token", "");
    EXPECT_NE(token, "");
    return service_.control("introspect", {{"token", token}});
  }

  // kubectl (each one the tests run) calls the API server through the
  // current context; returns the users of the tokens the API server accepted.
  void expectKubectlReachesTheAPIServer(const std::string& user) {
    for (const auto& kubectl : testing::kubectlBinaries()) {
      SCOPED_TRACE(kubectl.name);
      ASSERT_EQ(kubectl.problem, "");
      {
        std::lock_guard lock(mutex_);
        users_.clear();
        refused_ = 0;
      }
      auto call = testing::runProcess(kubectl.path, {"get", "--raw", "/version"}, options());
      ASSERT_TRUE(call.has_value());
      EXPECT_EQ(call->exitStatus, 0) << call->out << call->err;
      EXPECT_NE(call->out.find("v1.30.0"), std::string::npos) << call->out;
      std::lock_guard lock(mutex_);
      EXPECT_FALSE(users_.empty());
      for (const auto& seen : users_) EXPECT_EQ(seen, user);
      EXPECT_EQ(refused_, 0);
    }
  }

  const fs::path peers_ = testing::testPeersDirectory();
  std::string program_;
  IdentityServicePeer service_;
  testing::TempDir dir_{"orvane-login-centralized"};
  testing::TestCertificateAuthority authority_{"API server test CA"};
  testing::HttpsTestServer apiServer_{authority_.issue({"127.0.0.1"})};
  std::mutex mutex_;
  std::vector<std::string> users_;
  int refused_ = 0;
};

TEST_F(LoginCentralizedE2ETest, ACentralizedFileLogsInInTheBrowserAndKubectlUsesTheToken) {
  auto login = testing::runProcess(
      program_, {"login", "--login-config", centralizedConfig(), "--cluster", "b", "--user", "alice"},
      options());
  ASSERT_TRUE(login.has_value());
  ASSERT_EQ(login->exitStatus, 0) << login->out << login->err;
  EXPECT_TRUE(login->out.ends_with("\nYou are logged in!\nContext is stored under the name 'b-alice'\n"))
      << login->out;

  const auto file = kubeconfigFile();
  EXPECT_EQ(file.currentContext(), "b-alice");
  const json cluster = entryOf(file, EntryKind::cluster, "b");
  EXPECT_EQ(cluster.value("server", ""), apiServerURL());
  EXPECT_EQ(cluster.value("certificate-authority-data", ""), base64::encode(authority_.certPem()));
  const json context = entryOf(file, EntryKind::context, "b-alice");
  EXPECT_EQ(context.value("cluster", ""), "b");
  EXPECT_EQ(context.value("user", ""), "alice");
  const json token = introspectUserToken(file, "alice");
  EXPECT_TRUE(token.value("active", false));
  EXPECT_EQ(token.value("audience", ""), "b");

  // The service saw the S256 challenge and a verifier (which it checked).
  bool challenged = false;
  bool verified = false;
  for (const auto& request : service_.log()) {
    const std::string path = request.value("path", "");
    if (path == "/select-provider") {
      challenged = request.value("query", "").find("code_challenge_method=S256") != std::string::npos;
    }
    if (path == "/oauth/v1alpha1/token") {
      verified = request.value("body", "").find("code_verifier=") != std::string::npos;
    }
  }
  EXPECT_TRUE(challenged && verified) << service_.log().dump();
  EXPECT_FALSE(fs::exists(dir_.file(".qen"))) << "the login stores no token";

  expectKubectlReachesTheAPIServer("alice");
}

// A dry run logs in (the entries need the service's token) but writes
// nothing: the entries come out on standard output, the token redacted.
TEST_F(LoginCentralizedE2ETest, ADryRunLogsInButWritesNothing) {
  auto login = testing::runProcess(program_,
                                   {"login", "--login-config", centralizedConfig(), "--cluster", "b",
                                    "--user", "alice", "--kubeconfig", dir_.file("k"), "--dry-run"},
                                   options());
  ASSERT_TRUE(login.has_value());
  ASSERT_EQ(login->exitStatus, 0) << login->out << login->err;
  EXPECT_FALSE(fs::exists(dir_.file("k"))) << "a dry run creates no kubeconfig";
  EXPECT_FALSE(fs::exists(dir_.file("kubeconfig")));
  EXPECT_EQ(login->out.find("You are logged in"), std::string::npos) << login->out;

  // The entries follow the line that names the login page.
  const auto entries = login->out.find("apiVersion: v1\n");
  ASSERT_NE(entries, std::string::npos) << login->out;
  auto printed = kubeconfig::KubeconfigFile::parse("", login->out.substr(entries));
  ASSERT_TRUE(printed.has_value()) << printed.error().message() << "\n" << login->out;
  EXPECT_EQ(printed->currentContext(), "b-alice");
  EXPECT_EQ(entryOf(*printed, EntryKind::cluster, "b").value("server", ""), apiServerURL());
  EXPECT_EQ(entryOf(*printed, EntryKind::cluster, "b").value("certificate-authority-data", ""),
            base64::encode(authority_.certPem()));
  EXPECT_EQ(entryOf(*printed, EntryKind::context, "b-alice").value("user", ""), "alice");
  EXPECT_EQ(entryOf(*printed, EntryKind::user, "alice").value("token", ""), "REDACTED");

  bool loggedIn = false;
  for (const auto& request : service_.log()) loggedIn |= request.value("path", "") == "/oauth/v1alpha1/token";
  EXPECT_TRUE(loggedIn) << "the login ran: " << service_.log().dump();
}

TEST_F(LoginCentralizedE2ETest, TheAWSVariantExchangesATokenSignedWithTheLocalCredentials) {
  service_.control("switch", {{"aws_region", "eu-west-1"}});
  auto login = testing::runProcess(
      program_, {"login", "--login-config", centralizedConfig(), "--cluster", "b", "--user", "alice"},
      options({"AWS_ACCESS_KEY_ID=" + std::string(IdentityServicePeer::kAccessKeyId),
               "AWS_SECRET_ACCESS_KEY=" + std::string(IdentityServicePeer::kSecretAccessKey)}));
  ASSERT_TRUE(login.has_value());
  ASSERT_EQ(login->exitStatus, 0) << login->out << login->err;
  EXPECT_TRUE(login->out.ends_with("Context is stored under the name 'b-alice'\n")) << login->out;
  const json token = introspectUserToken(kubeconfigFile(), "alice");
  EXPECT_TRUE(token.value("active", false));
  EXPECT_EQ(token.value("audience", ""), "b");
  EXPECT_EQ(token.value("user", ""), "aws-user") << "issued for the AWS identity";
  expectKubectlReachesTheAPIServer("aws-user");
}

TEST_F(LoginCentralizedE2ETest, TheServerFlagTakesTheClusterFromTheWellKnownConfiguration) {
  const std::string caFile = dir_.write("ca.pem", service_.ca().certPem());
  const std::string address = service_.baseURL().substr(std::string("https://").size());
  auto login =
      testing::runProcess(program_, {"login", "--server", address, "--login-config-cert", caFile}, options());
  ASSERT_TRUE(login.has_value());
  ASSERT_EQ(login->exitStatus, 0) << login->out << login->err;
  EXPECT_TRUE(login->out.ends_with("Context is stored under the name 'prod-prod-default-cli-user'\n"))
      << login->out;

  // The stand-in's cluster is "prod"; its API server is derived from the
  // address: port 443 of the same host. kubectl is not run against it.
  const auto file = kubeconfigFile();
  EXPECT_EQ(file.currentContext(), "prod-prod-default-cli-user");
  const json cluster = entryOf(file, EntryKind::cluster, "prod");
  EXPECT_EQ(cluster.value("server", ""), "https://127.0.0.1:443");
  EXPECT_EQ(cluster.value("certificate-authority-data", ""), base64::encode(service_.ca().certPem()))
      << "the CA file given is the cluster's CA";
  const json token = introspectUserToken(file, "prod-default-cli-user");
  EXPECT_TRUE(token.value("active", false));
  EXPECT_EQ(token.value("audience", ""), "prod");

  // Without the CA file the service is not trusted, and nothing is written.
  fs::remove(dir_.file("kubeconfig"));
  auto untrusted = testing::runProcess(program_, {"login", "--server", address}, options());
  ASSERT_TRUE(untrusted.has_value());
  EXPECT_EQ(untrusted->exitStatus, 1);
  EXPECT_TRUE(
      untrusted->out.starts_with("Error: could not start login. Please check if cluster supports server "
                                 "side authentication. Details: failed to ping well-known endpoint: "))
      << untrusted->out;
  // The advice names the flag that mends it, as for a login configuration URL.
  EXPECT_NE(
      untrusted->err.find("hint: If " + address +
                          " is the right server, trust its certificate authority with --login-config-cert "
                          "FILE (PEM) or through the system's trust store (update-ca-certificates).\n"),
      std::string::npos)
      << untrusted->err;
  EXPECT_FALSE(fs::exists(dir_.file("kubeconfig")));
}

// Machine A has no browser: it prints the command for machine B, which signs
// in with headless Chromium and prints the line that A reads back; A ends with
// the kubeconfig entries, B stores nothing.
TEST_F(LoginCentralizedE2ETest, TheNoBrowserLoginEndsOnTheMachineWithoutABrowser) {
  const std::string config = centralizedConfig();
  const fs::path homeA = dir_.path() / "a";
  const fs::path homeB = dir_.path() / "b";
  fs::create_directories(homeA);
  fs::create_directories(homeB);
  // No browser stand-in on A's PATH: a browser opened there would fail the test.
  testing::DialogueProcess a(
      program_, {"login", "--login-config", config, "--cluster", "b", "--user", "alice", "--no-browser"},
      {"HOME=" + homeA.string(), "KUBECONFIG=" + (homeA / "kubeconfig").string(), "PATH=/usr/bin:/bin",
       "XDG_OPEN_FAIL=1"});
  const std::string prompt = a.readUntil("Enter the output of the above command: \n");
  const std::string url = testing::remoteBootstrapURL(prompt);
  ASSERT_NE(url, "") << prompt;
  EXPECT_NE(prompt.find("  kubectl orvane login --login-config=" + config +
                        " --cluster=b --remote-bootstrap=\"" + url + "\"\n"),
            std::string::npos)
      << prompt;

  testing::ProcessOptions machineB = options();
  for (std::string& variable : *machineB.environment) {
    if (variable.starts_with("HOME=")) variable = "HOME=" + homeB.string();
    if (variable.starts_with("KUBECONFIG=")) variable = "KUBECONFIG=" + (homeB / "kubeconfig").string();
  }
  machineB.input = "y\n";
  auto b = testing::runProcess(
      program_, {"login", "--login-config", config, "--cluster", "b", "--remote-bootstrap=" + url}, machineB);
  ASSERT_TRUE(b.has_value());
  ASSERT_EQ(b->exitStatus, 0) << b->out << b->err;
  EXPECT_NE(b->out.find("AND RAN 'kubectl orvane login --login-config=" + config +
                        " --cluster=b --no-browser' EARLY ON."),
            std::string::npos)
      << b->out;
  const std::string code = testing::lastLine(b->out);
  EXPECT_TRUE(code.starts_with("code-")) << b->out;

  a.write(code + "\n");
  a.closeInput();
  EXPECT_EQ(a.wait(), 0) << a.printed();
  EXPECT_TRUE(a.printed().ends_with("\nYou are logged in!\nContext is stored under the name 'b-alice'\n"))
      << a.printed();
  auto file = kubeconfig::KubeconfigFile::read((homeA / "kubeconfig").string());
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->currentContext(), "b-alice");
  const json token = introspectUserToken(*file, "alice");
  EXPECT_TRUE(token.value("active", false));
  EXPECT_EQ(token.value("audience", ""), "b");
  EXPECT_FALSE(fs::exists(homeB / "kubeconfig")) << "B writes no kubeconfig";
  EXPECT_FALSE(fs::exists(homeB / ".qen")) << "B stores no token";
}

}  // namespace
}  // namespace orvane
