// An ID token too large for kubectl to pass to the token command is refused
// before anything is written: the entry would otherwise break every later
// kubectl call for that user.
#include <gtest/gtest.h>

#include <string>

#include "credentials/kubeconfig_out.hpp"
#include "unit/kubeconfig/test_files.hpp"

namespace orvane::credentials {
namespace {

using kubeconfig::testing::exists;
using kubeconfig::testing::TempDir;

TEST(IDTokenSize, TokensKubectlCannotPassAreRefusedUnwritten) {
  TempDir dir;
  // 128 KiB per argument or variable, less the NUL and "ORVANE_ID_TOKEN=".
  const std::size_t largest = 128 * 1024 - 1 - 16;
  struct Case {
    std::size_t size;
    bool written;
  };
  for (const Case& c : {Case{largest + 1, false}, Case{2 * 1024 * 1024, false}, Case{largest, true}}) {
    SCOPED_TRACE(c.size);
    const std::string path = dir.file("config-" + std::to_string(c.size));
    OIDCOutConfig config;
    config.KubeConfigPath = path;
    config.User = "alice";
    config.ClusterName = "prod";
    config.ClusterServer = "https://prod.example:6443";
    config.CommandName = "/opt/bin/kubectl-orvane";
    config.ClientID = "client";
    config.ClientSecret = "secret";
    config.IssuerURL = "https://issuer.example";
    config.RawIDToken = "eyJ" + std::string(c.size - 3, 'x');
    config.OAuth2Token = OAuth2Token{"access", "refresh", std::nullopt, nlohmann::json::object()};
    config.EnableAccessToken = true;
    const auto written = ModifyOIDCKubeConfig(config);
    EXPECT_EQ(exists(path), c.written);
    if (c.written) {
      EXPECT_TRUE(written.has_value()) << written.error().message();
      continue;
    }
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(
        written.error().message(),
        "invalid OIDCOutConfig when creating kubeconfig: the ID token of " + std::to_string(c.size) +
            " bytes is larger than the " + std::to_string(largest) +
            " bytes kubectl can pass to the token command; ask the identity provider's administrators to "
            "put fewer claims into it");
    EXPECT_EQ(written.error().message().find("eyJxx"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvane::credentials
