// The identity-service client over a recording fake of the service and the
// real credential store in a home directory of the test's own.
#include "identity/qen_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "credstore/login_token_store.hpp"
#include "credstore/sts_token_store.hpp"
#include "platform/base64.hpp"
#include "platform/logger.hpp"
#include "support/temp_dir.hpp"

namespace orvane::identity {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::seconds;

// Records what the client asks of the service and answers as told.
class FakeService : public TokenAcquirer {
 public:
  // Copies of the parameters in call order. Tests check the contents as well as the number, since
  // an unwanted call matters as much as a wrong one.
  std::vector<AuthorizationCodeFlowParams> logins;
  std::vector<TokenExchangeFlowParams> exchanges;
  // Until a test sets it, a login succeeds but gives no token, which GenerateKubeConfig has to
  // treat as a failure. An answer stays in force for later calls until it is replaced.
  Result<std::optional<TokenRecord>> loginAnswer = std::optional<TokenRecord>();
  Result<TokenExchangeResponse> exchangeAnswer = TokenExchangeResponse{};

  Result<std::optional<TokenRecord>> AuthorizationCodeFlow(
      const AuthorizationCodeFlowParams& params) override {
    logins.push_back(params);
    return loginAnswer;
  }
  Result<TokenExchangeResponse> TokenExchangeFlow(const TokenExchangeFlowParams& params) override {
    exchanges.push_back(params);
    return exchangeAnswer;
  }
  // The tests here do not need this call or the other refusing ones below. They return an error so
  // that a client that makes one by mistake does not get a usable answer.
  Result<DeferRCTokenFlowResponse> DeferRCToken(const DeferRCTokenFlowParams&) override {
    return fail("not expected");
  }
  Result<AdminInitiatedListSessionsResponse> ListUserSessions(
      const AdminInitiatedListSessionsParams&) override {
    return fail("not expected");
  }
  Result<AdminInitiatedSessionRevocationResponse> RevokeUserSessions(
      const AdminInitiatedSessionRevocationParams&) override {
    return fail("not expected");
  }
  Result<void> TokenRevocationFlow(const TokenRevocationParams&) override { return fail("not expected"); }
  Result<UndeferRCTokenFlowResponse> UndeferRCToken(const UndeferRCTokenFlowParams&) override {
    return fail("not expected");
  }
  // Counts logins and exchanges together, so that zero means no token was asked for by either
  // route.
  std::size_t calls() const { return logins.size() + exchanges.size(); }
};

const std::string kCaPem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

class QenClientTest : public ::testing::Test {
 protected:
  // A fixed instant, so that expiry times can be compared exactly and cases can sit right on the
  // boundary. It is static because the clock member below is initialised from it.
  static std::chrono::system_clock::time_point now() {
    using namespace std::chrono;
    return sys_days{year{2026} / March / 1} + hours(9);
  }

  // Sends the credential store to the test's own home directory. It holds pointers to the
  // fixture's clock and logger, so it must not outlive the fixture, and moving the clock affects
  // environments already handed out.
  credstore::StoreEnvironment environment() {
    return {[home = home_.path().string()]() -> Result<std::string> { return home; }, &clock_, &logger_};
  }

  // Builds a new client on each call. Whatever a later client knows must therefore come from the
  // store on disk or from the shared fake, not from memory kept in an earlier client.
  QenClient client() {
    CentralizedLoginConfig config;
    config.Spec.QenLoginURI = "https://qen.example:8443/login";
    // Each entry is name, server URL and base64 CA data; "dev" has no CA.
    config.Spec.Cluster = {{"dev", "https://dev.example:443", ""},
                           {"prod", "https://prod.example:443", base64::encode(kCaPem)}};
    auto loginURI = url::parse(config.Spec.QenLoginURI);
    return newQenClientWithService(config, service_, *loginURI, environment());
  }

  // Writes through the real store, so the client reads the format it would meet in use. The return
  // type is void because ASSERT macros need that, and a failure here leaves only this helper, not
  // the calling test.
  void storeLoginToken(const std::string& token, std::chrono::system_clock::time_point expiry) {
    credstore::LoginTokenJSONStore store(credstore::kStoreDirectory, credstore::kLoginTokenFileName,
                                         environment());
    auto stored = store.StoreToken(credstore::LoginTokenRecord{.TokenValue = token, .ExpiryTime = expiry});
    ASSERT_TRUE(stored) << stored.error().message();
  }
  void storeAudienceToken(const std::string& audience, const std::string& token,
                          std::chrono::system_clock::time_point expiry) {
    credstore::STSTokenJSONStore store(credstore::kStoreDirectory, credstore::kSTSTokenFileName,
                                       environment());
    auto stored = store.StoreToken(
        credstore::STSTokenRecord{.Audience = audience, .TokenValue = token, .ExpiryTime = expiry});
    ASSERT_TRUE(stored) << stored.error().message();
  }
  std::string storePath(const std::string& name) const { return home_.file(".qen/vessctl/" + name); }

  // The order of these members matters: the logger is built from the stream and the clock, which
  // must exist before it.
  testing::TempDir home_{"orvane-qen-client"};
  FixedClock clock_{now()};
  std::ostringstream log_;
  Logger logger_{log_, clock_};
  // Shared with every client, so a test can change the answers and read the recorded calls after
  // the client has been destroyed.
  std::shared_ptr<FakeService> service_ = std::make_shared<FakeService>();
};

// ---- GenerateKubeConfig ----------------------------------------------------

TEST_F(QenClientTest, GenerateKubeConfigWritesTheTokenOfABrowserLoginAndFillsTheDefaultUser) {
  service_->loginAnswer = std::optional<TokenRecord>(TokenRecord{"cluster-token", now() + hours(1)});
  const std::string kubeconfigPath = home_.file("kubeconfig");
  // The user is left out on purpose. The client derives it from the cluster name, "prod" giving
  // "prod-default-user", and writes it back into this object.
  KubeConfigParams params{.ClusterName = "prod", .KubeConfigPath = kubeconfigPath};

  auto written = client().GenerateKubeConfig(params, StoredLogin::off);

  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(params.User, "prod-default-user") << "filled in the caller's parameters";
  ASSERT_EQ(service_->logins.size(), 1u);
  EXPECT_EQ(service_->logins[0].Audience, "prod");
  EXPECT_EQ(service_->logins[0].LoginURI.toString(), "https://qen.example:8443/login");
  EXPECT_FALSE(service_->logins[0].NoBrowser);
  EXPECT_EQ(service_->logins[0].RemoteBootstrapURL, "");
  EXPECT_TRUE(service_->exchanges.empty());
  // The context name joins cluster and user with a dash: "prod" and "prod-default-user", hence the
  // doubled "prod".
  EXPECT_EQ(written->currentContext, "prod-prod-default-user");
  EXPECT_EQ(written->users.at("prod-default-user").body.value("token", ""), "cluster-token");
  EXPECT_EQ(written->clusters.at("prod").body.value("server", ""), "https://prod.example:443");
  EXPECT_EQ(written->clusters.at("prod").body.value("certificate-authority-data", ""),
            base64::encode(kCaPem));
  EXPECT_TRUE(fs::exists(kubeconfigPath));
  EXPECT_FALSE(fs::exists(home_.file(".qen"))) << "a browser login stores nothing";
}

TEST_F(QenClientTest, GenerateKubeConfigFailsBeforeAnyLogin) {
  struct Case {
    std::string name;
    KubeConfigParams params;
    std::string message;
    // Points to the fixed error that callers can test for, or is null where only the message is
    // compared.
    const Error* distinguished;
  };
  const std::vector<Case> cases = {
      {"unknown cluster (names compare exactly)",
       {.ClusterName = "Prod"},
       "unable to find cluster Prod, please check the provided login config",
       nullptr},
      {"exec entry without command",
       {.ClusterName = "prod", .K8sAuthPluginParams = K8sAuthPluginParams{"", "install it"}},
       "missing command to execute credential plugin",
       &ErrMissingExecCommand()},
      {"exec entry without install hint",
       {.ClusterName = "prod", .K8sAuthPluginParams = K8sAuthPluginParams{"vessctl", ""}},
       "missing credential plugin installation hint",
       &ErrMissingInstallHint()},
  };
  // Taken by copy, because the path is set here and GenerateKubeConfig may fill in the user, while
  // the table itself is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.params.KubeConfigPath = home_.file("kubeconfig");
    auto written = client().GenerateKubeConfig(c.params, StoredLogin::on);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), c.message);
    if (c.distinguished) {
      EXPECT_TRUE(isError(written.error(), *c.distinguished));
    }
    // Both checks together show that the parameters are judged first: nothing is asked of the
    // service and no kubeconfig is created.
    EXPECT_EQ(service_->calls(), 0u);
    EXPECT_FALSE(fs::exists(c.params.KubeConfigPath));
  }
  KubeConfigParams unknown{.ClusterName = "staging"};
  // The error carries the cluster name as a field, so a caller can find it through added context
  // without taking the message apart.
  auto notFound = client().GenerateKubeConfig(unknown, StoredLogin::off);
  ASSERT_FALSE(notFound);
  const auto* record = errorAs<ErrorClusterNotFound>(errorf("login: %w", notFound.error()));
  ASSERT_NE(record, nullptr) << "recognisable through wrapping";
  EXPECT_EQ(record->clusterName, "staging");
}

// With an exec entry the kubeconfig holds a command instead of a token. The fake's default login
// gives no token, so a login attempted here would also make the call fail.
TEST_F(QenClientTest, GenerateKubeConfigWritesAnExecEntryWithoutAskingForAToken) {
  KubeConfigParams params{.User = "alice",
                          .ClusterName = "dev",
                          .KubeConfigPath = home_.file("kubeconfig"),
                          .K8sAuthPluginParams = K8sAuthPluginParams{"vessctl", "install vessctl"}};
  auto written = client().GenerateKubeConfig(params, StoredLogin::off);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(service_->calls(), 0u);
  const auto& exec = written->users.at("alice").body.at("exec");
  EXPECT_EQ(exec.value("command", ""), "vessctl");
  // The cluster name doubles as the audience the plugin is told to ask for.
  EXPECT_EQ(exec.at("args"), nlohmann::json::array({"--audience=dev"}));
}

TEST_F(QenClientTest, GenerateKubeConfigReportsLoginAndWriteFailures) {
  service_->loginAnswer = fail("the browser went away");
  KubeConfigParams params{.ClusterName = "prod", .KubeConfigPath = home_.file("kubeconfig")};
  auto login = client().GenerateKubeConfig(params, StoredLogin::off);
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().message(),
            "unable to obtain STS token response from Qen server: the browser went away");

  service_->loginAnswer = std::optional<TokenRecord>(TokenRecord{"cluster-token", now() + hours(1)});
  // The unclosed bracket makes the existing file unreadable as YAML. The login now succeeds, so
  // the failure comes from merging into that file.
  params.KubeConfigPath = home_.write("broken-kubeconfig", "clusters: [unclosed\n");
  auto write = client().GenerateKubeConfig(params, StoredLogin::off);
  ASSERT_FALSE(write);
  // Only the start is compared, since the rest comes from the failed read of the file.
  EXPECT_TRUE(
      write.error().message().starts_with("unable to write STS token to kubeconfig: unable to modify "
                                          "kubeconfig: unable to get starting kubeconfig: "))
      << write.error().message();
  // The inner error lacks the outermost prefix: the full message begins with "unable to write STS
  // token to kubeconfig", the one kept in the record with "unable to modify kubeconfig".
  const auto* record = errorAs<ErrorModifyKubeconfig>(write.error());
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->err.message().starts_with("unable to modify kubeconfig: "));

  // The role of the machine with the browser in a remote bootstrap gives no
  // token; a plain browser login must not pretend it did.
  service_->loginAnswer = std::optional<TokenRecord>();
  // The path still names the broken file, yet the error is about the login, so a missing token is
  // noticed before the kubeconfig is read.
  auto empty = client().GenerateKubeConfig(params, StoredLogin::off);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(),
            "unable to obtain STS token response from Qen server: the login gave no token");
}

// ---- FetchAudiencedToken with the stored login -----------------------------

TEST_F(QenClientTest, AGoodStoredAudienceTokenIsUsedWithoutTheService) {
  // One second of life left is enough. No login token is stored, so an exchange could not have
  // supplied the result.
  storeAudienceToken("prod", "kept-token", now() + seconds(1));
  auto token = client().FetchAudiencedToken("prod", StoredLogin::on);
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(token->Token, "kept-token");
  EXPECT_EQ(token->ExpiryTime, now() + seconds(1));
  EXPECT_EQ(service_->calls(), 0u);
}

TEST_F(QenClientTest, AnExchangeOfTheLoginTokenIsStoredAndUsedNextTime) {
  struct Case {
    std::string name;
    std::optional<std::chrono::system_clock::time_point> storedAudienceExpiry;
    std::chrono::system_clock::time_point loginExpiry;
  };
  // The two limits differ. An audience token must expire after the current time, so one that
  // expires exactly now is exchanged anew, while a login token is still accepted at that very
  // instant.
  const std::vector<Case> cases = {
      {"no audience token stored", std::nullopt, now() + hours(8)},
      {"an audience token that expires exactly now is not used", now(), now() + hours(8)},
      {"an audience token of the past is not used", now() - seconds(1), now() + hours(8)},
      {"a login token that expires exactly now still counts", std::nullopt, now()},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh audience for each round, because the home directory is shared by the loop and the
    // token stored in one round would otherwise answer the next.
    const std::string audience = "cluster-" + std::to_string(++round);
    storeLoginToken("login-token", c.loginExpiry);
    if (c.storedAudienceExpiry) storeAudienceToken(audience, "old-token", *c.storedAudienceExpiry);
    service_->exchanges.clear();
    service_->exchangeAnswer =
        TokenExchangeResponse{.AccessToken = "new-token-" + audience, .ExpiresIn = 600};

    auto token = client().FetchAudiencedToken(audience, StoredLogin::on);
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(token->Token, "new-token-" + audience);
    // The service gives a lifetime in seconds, which the client adds to its own clock: 600 becomes
    // now plus ten minutes.
    EXPECT_EQ(token->ExpiryTime, now() + seconds(600));
    ASSERT_EQ(service_->exchanges.size(), 1u);
    EXPECT_EQ(service_->exchanges[0].SubjectToken, "login-token");
    EXPECT_EQ(service_->exchanges[0].SubjectTokenType, "urn:k8s:params:oauth:token-type:login_token");
    EXPECT_EQ(service_->exchanges[0].Audience, audience);
    EXPECT_EQ(service_->exchanges[0].ActorToken, "");
    EXPECT_TRUE(service_->logins.empty());

    // Later, once the records that expired are gone, the stored one answers.
    clock_.advance(seconds(1));
    storeAudienceToken("unrelated", "x", now() + hours(1));  // drops the expired records
    // The exchanged token has 599 seconds left and is found by a new client. In the last case the
    // login token has expired by now, which does not matter while a stored audience token is good.
    auto again = client().FetchAudiencedToken(audience, StoredLogin::on);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->Token, "new-token-" + audience);
    EXPECT_EQ(service_->exchanges.size(), 1u) << "answered from the store";
    // Without setting the clock back, the last case would meet its login token one second after
    // expiry and be refused.
    clock_.set(now());
  }
}

TEST_F(QenClientTest, TheStoredLoginTokenMustBeThereAndValid) {
  auto missing = client().FetchAudiencedToken("prod", StoredLogin::on);
  ASSERT_FALSE(missing);
  const std::string prefix = "unable to obtain login token from local credstore: ";
  EXPECT_TRUE(missing.error().message().starts_with(prefix + "unable get login token credstore file: "))
      << missing.error().message();
  // The message is the record's own text, a colon and the inner error, so the cause stays
  // reachable for the check on a missing file below.
  const auto* login = errorAs<ErrorLogin>(missing.error());
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->msg, "unable to obtain login token from local credstore");
  EXPECT_EQ(missing.error().message(), prefix + login->err.message());
  EXPECT_TRUE(isError(missing.error(), ErrNotExist())) << "a caller can tell 'not logged in'";

  // One second past the instant that the exchange test still accepts. This error differs from the
  // missing file, so a caller can tell an expired login from no login.
  storeLoginToken("login-token", now() - seconds(1));
  auto expired = client().FetchAudiencedToken("prod", StoredLogin::on);
  ASSERT_FALSE(expired);
  EXPECT_TRUE(isError(expired.error(), ErrLoginTokenExpired()));
  EXPECT_EQ(expired.error().message(), "login token expired, please login again");
  EXPECT_EQ(service_->calls(), 0u);
}

TEST_F(QenClientTest, AFailedExchangeStoresNothingAndAFailedStoreStillGivesTheToken) {
  storeLoginToken("login-token", now() + hours(8));
  service_->exchangeAnswer = fail("token exchange failed, server responded with 400 Bad Request Error: x: y");
  auto failed = client().FetchAudiencedToken("prod", StoredLogin::on);
  ASSERT_FALSE(failed);
  // The client adds the audience in front and keeps the service's own text whole after it.
  EXPECT_EQ(
      failed.error().message(),
      "unable to obtain STS token response from Qen server for audience prod: token exchange failed, server "
      "responded with 400 Bad Request Error: x: y");
  EXPECT_FALSE(fs::exists(storePath("sts_token_store.json")));

  // A directory where the store file belongs: neither read nor write works.
  fs::create_directories(storePath("sts_token_store.json"));
  service_->exchangeAnswer = TokenExchangeResponse{.AccessToken = "fresh", .ExpiresIn = 60};
  // An unreadable store counts as having no stored token, so the exchange goes ahead, and the
  // failure to save its result is not returned to the caller.
  auto token = client().FetchAudiencedToken("prod", StoredLogin::on);
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(token->Token, "fresh");
  EXPECT_EQ(token->ExpiryTime, now() + seconds(60));
}

}  // namespace
}  // namespace orvane::identity
