// An LDAP login end to end: the built program, given base64 LDAP credentials,
// exchanges them at the cluster's token service through the port-forward
// tunnel of the stand-in API server and writes the issued bearer token.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base64.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "unit/sts/api_server_peer.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST(LoginLdapTest, WritesTheTokenIssuedForTheDecodedCredentials) {
  sts::testing::PeerOptions peerOptions;
  peerOptions.endpointsJson = sts::testing::endpointsWithPods({"qen-0"});
  peerOptions.token = "";  // any bearer token, recorded
  sts::testing::ApiServerPeer peer(peerOptions);
  ASSERT_TRUE(peer.started());

  const testing::TempDir temp("orvane-login-ldap");
  const fs::path dir = temp.path();
  const std::string loginConfig = (dir / "login.yaml").string();
  std::ofstream(loginConfig) << "apiVersion: authentication.vexa.io/v2alpha1\nkind: ClientConfig\nspec:\n"
                                "  name: c\n  server: "
                             << peer.server()
                             << "\n  certificateAuthorityData: " << base64::encode(peer.caPem())
                             << "\n  authentication:\n  - {name: corp, ldap: {host: 'ldap.corp:636'}}\n";
  const std::string kubeconfig = (dir / "kubeconfig").string();
  const std::string password = "pa:ss word";
  testing::ProcessOptions options;
  options.environment =
      std::vector<std::string>{"HOME=" + dir.string(), "KUBECONFIG=" + kubeconfig, "PATH=/usr/bin:/bin"};
  const char* binaryDir = std::getenv("ORVANE_BINARY_DIR");
  ASSERT_NE(binaryDir, nullptr);
  auto login =
      testing::runProcess(std::string(binaryDir) + "/kubectl-orvane",
                          {"login", "--cluster", "c", "--login-config", loginConfig, "--ldap-username",
                           base64::encode("alice"), "--ldap-password", base64::encode(password)},
                          options);
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->exitStatus, 0) << login->out << login->err;
  EXPECT_EQ(login->out, "");
  EXPECT_NE(login->err.find("LDAP login successful."), std::string::npos) << login->err;
  EXPECT_EQ(login->err.find(password), std::string::npos);

  const YAML::Node written = YAML::LoadFile(kubeconfig);
  EXPECT_EQ(written["current-context"].as<std::string>(), "c-c-orvane-default-user");
  EXPECT_EQ(written["users"][0]["name"].as<std::string>(), "c-orvane-default-user");
  EXPECT_EQ(written["users"][0]["user"]["token"].as<std::string>(), "issued-token");

  // The token service got the decoded credentials and the cluster as audience.
  bool sawRequest = false;
  for (const auto& event : peer.stop()) {
    if (event["event"] != "sts-request") continue;
    sawRequest = true;
    const auto body = nlohmann::json::parse(event["body"].get<std::string>());
    EXPECT_EQ(body["audience"], peer.server());
    const auto subject =
        nlohmann::json::parse(base64::decode(body["subjectToken"].get<std::string>()).value());
    EXPECT_EQ(subject["user"], "alice");
    EXPECT_EQ(subject["password"], password);
    EXPECT_EQ(subject["ldaphost"], "ldap.corp:636");
  }
  EXPECT_TRUE(sawRequest);
}

}  // namespace
}  // namespace orvane
