// kubectl as the caller: it runs our token command from the kubeconfig exec
// entry and sends the bearer token to a local HTTPS API server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "credentials/kubeconfig_out.hpp"
#include "kubeconfig/config_update.hpp"
#include "kubeconfig/entries.hpp"
#include "platform/base64.hpp"
#include "platform/url.hpp"
#include "support/kubectl_binaries.hpp"
#include "support/recording_api_server.hpp"
#include "support/sigv4_referee.hpp"
#include "support/temp_dir.hpp"
#include "token_e2e_support.hpp"

namespace orvane::token_e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;
using std::chrono::seconds;

// Runs once with each kubectl of kubectlBinaries().
class TokenKubectlTest : public ::testing::TestWithParam<testing::KubectlBinary> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(programPath())) << programPath();
    ASSERT_EQ(GetParam().problem, "");
  }

  std::string kubeconfig() const { return (dir_ / "config").string(); }

  // The exec entry of an OIDC login for the API server, as the writer makes it.
  void writeOidcEntry(const std::string& issuer, const std::string& idToken, const std::string& accessToken,
                      const std::string& refreshToken, std::int64_t accessExpiry) {
    credentials::OIDCOutConfig out;
    out.KubeConfigPath = kubeconfig();
    out.User = "alice";
    out.ClusterName = "prod";
    out.ClusterServer = api_.url();
    out.ClusterCACert = api_.caPem();
    out.CommandName = programPath();
    out.ClientID = OidcProviderPeer::kClientId;
    out.ClientSecret = OidcProviderPeer::kClientSecret;
    out.IssuerURL = issuer;
    out.RawIDToken = idToken;
    credentials::OAuth2Token token;
    token.AccessToken = accessToken;
    token.RefreshToken = refreshToken;
    token.Expiry = std::chrono::system_clock::time_point(seconds(accessExpiry));
    out.OAuth2Token = token;
    out.EnableAccessToken = true;
    const auto written = credentials::ModifyOIDCKubeConfig(out);
    ASSERT_TRUE(written.has_value()) << written.error().message();
  }

  // Replaces alice's entry by an exec entry running the program with `args`.
  void writeExecEntry(std::vector<std::string> args) {
    kubeconfig::PathOptions paths;
    paths.explicitFile = kubeconfig();
    auto update = kubeconfig::ConfigUpdate::lock(paths);
    ASSERT_TRUE(update.has_value());
    auto config = update->load();
    ASSERT_TRUE(config.has_value());
    args.insert(args.begin(), "token");
    config->put(kubeconfig::EntryKind::user, "alice",
                kubeconfig::execAuthInfo(
                    {"client.authentication.k8s.io/v1beta1", programPath(), args, "", "", false}));
    ASSERT_TRUE(update->commit(*config).has_value());
  }

  // kubectl get --raw /version with the test's kubeconfig; the bearer token
  // the API server received.
  std::string bearerSentByKubectl(const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    auto variables = environment;
    variables.push_back({"HOME", dir_.string()});
    variables.push_back({"KUBECONFIG", kubeconfig()});
    testing::ProcessOptions options;
    options.environment = testing::environmentWith(variables);
    const auto header = api_.authorizationFromKubectl(GetParam().path, options);
    if (!header) return "";
    EXPECT_EQ(header->rfind("Bearer ", 0), 0u) << *header;
    return header->substr(std::min<std::size_t>(7, header->size()));
  }

  testing::TempDir temp_{"orvane-token-kubectl"};
  fs::path dir_ = temp_.path();
  testing::RecordingApiServer api_;
};

TEST_P(TokenKubectlTest, KubectlSendsTheComboTokenOfGoodAndOfRefreshedTokens) {
  // Good tokens: answered from the entry alone (the issuer is never asked).
  const std::string idToken = unsignedIdToken(minutes(10));
  writeOidcEntry("http://127.0.0.1:1", idToken, "access-1", "refresh-1", unixTimeIn(minutes(10)));
  EXPECT_EQ(decodeComboToken(bearerSentByKubectl()), std::make_pair(idToken, std::string("access-1")));

  // Tokens due for a refresh at the real provider: kubectl sends the new ones,
  // which are the ones the entry now holds.
  OidcProviderPeer provider(/*rotateRefreshTokens=*/true);
  const nlohmann::json login = loginAtProvider(provider, "alice");
  writeOidcEntry(provider.issuer(), login.value("id_token", ""), login.value("access_token", ""),
                 login.value("refresh_token", ""), unixTimeIn(seconds(30)));
  const auto [sentId, sentAccess] = decodeComboToken(bearerSentByKubectl());
  EXPECT_NE(sentAccess, login["access_token"]);
  const auto entryVariables = execEnvironment(kubeconfig(), "alice");
  EXPECT_EQ(variableValue(entryVariables, "ORVANE_ACCESS_TOKEN"), sentAccess);
  EXPECT_EQ(variableValue(entryVariables, "ORVANE_ID_TOKEN"), sentId);
  // The full program refreshed (the front hands a refresh over to it) and the
  // entry it wrote runs the front again, which answers the new tokens itself.
  EXPECT_EQ(readUserEntry(kubeconfig(), "alice")["exec"].value("command", ""), programPath());
  EXPECT_EQ(decodeComboToken(bearerSentByKubectl()), std::make_pair(sentId, sentAccess));
}

TEST_P(TokenKubectlTest, KubectlSendsTheIDTokenWithoutAnAccessToken) {
  writeOidcEntry("http://127.0.0.1:1", unsignedIdToken(minutes(10)), "access-1", "refresh-1", 0);
  const std::string idToken = unsignedIdToken(minutes(20), "bob");
  writeExecEntry({"--type=oidc", "--id-token=" + idToken, "--client-id=kubectl", "--client-secret=s",
                  "--idp-issuer-url=http://127.0.0.1:1", "--refresh-token=r", "--user=alice"});
  EXPECT_EQ(bearerSentByKubectl(), idToken);
}

TEST_P(TokenKubectlTest, KubectlSendsAnAwsTokenTheRefereeSigns) {
  writeOidcEntry("http://127.0.0.1:1", unsignedIdToken(minutes(10)), "access-1", "refresh-1", 0);
  writeExecEntry({"--cluster=prod-cluster", "--aws-sts-region=eu-west-1", "--type=aws"});
  const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  const std::string token =
      bearerSentByKubectl({{"AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"},
                           {"AWS_SECRET_ACCESS_KEY", secret},
                           {"AWS_CONFIG_FILE", (dir_ / "no-aws-config").string()},
                           {"AWS_SHARED_CREDENTIALS_FILE", (dir_ / "no-aws-credentials").string()},
                           {"AWS_EC2_METADATA_DISABLED", "true"}});
  ASSERT_EQ(token.rfind("k8s-aws-v1.", 0), 0u) << token;
  const auto presigned = base64::decode(token.substr(11), base64::kRawURLEncoding);
  ASSERT_TRUE(presigned.has_value());
  const std::string prefix = "https://sts.eu-west-1.amazonaws.com/?";
  ASSERT_EQ(presigned->rfind(prefix, 0), 0u) << *presigned;
  const auto query = url::parseQuery(presigned->substr(prefix.size()));
  const auto value = [&query](const std::string& key) {
    const auto found = query.values.find(key);
    return found != query.values.end() && !found->second.empty() ? found->second.front() : std::string();
  };
  EXPECT_EQ(value("Action"), "GetCallerIdentity");
  EXPECT_EQ(value("X-Amz-Expires"), "900");
  EXPECT_EQ(value("X-Amz-SignedHeaders"), "host;x-k8s-aws-id");

  // The independent implementation signs the same request to the same signature.
  const nlohmann::json input = {{"host", "sts.eu-west-1.amazonaws.com"},
                                {"path", "/"},
                                {"query", {{"Action", "GetCallerIdentity"}, {"Version", "2011-06-15"}}},
                                {"headers", {{"x-k8s-aws-id", "prod-cluster"}}},
                                {"region", "eu-west-1"},
                                {"service", "sts"},
                                {"date", value("X-Amz-Date")},
                                {"expires", 900},
                                {"accessKeyId", "AKIDEXAMPLE"},
                                {"secretAccessKey", secret}};
  auto referee = testing::runSigv4Referee(input);
  ASSERT_TRUE(referee.has_value());
  ASSERT_EQ(referee->exitStatus, 0) << referee->err;
  const auto refereeQuery = url::parseQuery(referee->out.substr(referee->out.find('?') + 1));
  const auto signature = refereeQuery.values.find("X-Amz-Signature");
  ASSERT_NE(signature, refereeQuery.values.end()) << referee->out;
  EXPECT_EQ(value("X-Amz-Signature"), signature->second.front());
}

INSTANTIATE_TEST_SUITE_P(Kubectl, TokenKubectlTest, ::testing::ValuesIn(testing::kubectlBinaries()),
                         testing::kubectlTestName);

}  // namespace
}  // namespace orvane::token_e2e
