// The advice of a token command that cannot renew a session names the sign-in
// command with the cluster of the kubeconfig context that uses the user.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "token_e2e_support.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;
using token_e2e::programPath;
using token_e2e::unsignedIdToken;

TEST(TokenHintTest, UnreachableProviderWithExpiredIDTokenNamesTheClusterOfTheUsersContext) {
  testing::TempDir temp{"orvane-token-hint"};
  const fs::path dir = temp.path();
  const std::string kubeconfig = (dir / "kubeconfig").string();
  std::ofstream(kubeconfig)
      << "apiVersion: v1\nkind: Config\n"
         "clusters:\n- name: prod-eu\n  cluster: {server: 'https://127.0.0.1:9'}\n"
         "users:\n- name: alice\n  user: {token: t}\n"
         "contexts:\n- name: prod-eu-alice\n  context: {cluster: prod-eu, user: alice}\n";
  struct Case {
    std::string name;
    std::chrono::seconds lifetime;
    bool advised;
  };
  // A token still good for a minute is inside the refresh margin: a refresh is
  // tried, but the session is not over yet.
  const std::vector<Case> cases = {{"expired", -minutes(5), true}, {"not yet expired", minutes(1), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ProcessOptions options;
    options.environment = testing::environmentWith(
        {{"HOME", dir.string()}, {"KUBECONFIG", kubeconfig}, {"PATH", "/usr/bin:/bin"}});
    auto result = testing::runProcess(
        programPath(),
        {"token", "--type=oidc", "--id-token=" + unsignedIdToken(c.lifetime), "--client-id=kubectl",
         "--client-secret=secret", "--idp-issuer-url=http://127.0.0.1:1", "--refresh-token=refresh",
         "--user=alice"},
        options);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exitStatus, 1) << result->out;
    const std::string advice =
        "Your ID token has expired: once the provider can be reached, sign in again with \"kubectl orvane "
        "login --cluster prod-eu\".\n";
    EXPECT_NE(result->err.find("\nhint: Check that 127.0.0.1:1 can be reached"), std::string::npos)
        << result->err;
    EXPECT_EQ(result->err.ends_with(advice), c.advised) << result->err;
  }
}

}  // namespace
}  // namespace orvane
