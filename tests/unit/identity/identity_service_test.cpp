// Every operation of the identity service client against the stand-in
// service of tests/peers over HTTPS.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "identity/admin_sessions.hpp"
#include "identity/identity_errors.hpp"
#include "identity/qen_service.hpp"
#include "identity/rc_token.hpp"
#include "identity/token_exchange_flow.hpp"
#include "identity/token_revocation_flow.hpp"
#include "platform/base64.hpp"
#include "support/identity_service_peer.hpp"
#include "support/test_environment.hpp"

namespace orvane::identity {
namespace {

// The service over the tests' environment: the process's shared-trust client.
AuthorizationCodeFlowEnvironment serviceEnvironment() {
  return authorizationCodeFlowEnvironment(orvane::testing::testEnvironment(), std::cout);
}

using test_support::IdentityServicePeer;

// The static login() reads service_, so the service belongs to the whole suite and is not built
// anew for each test. State set through control requests lives in that shared process.
class IdentityServiceTest : public test_support::IdentityServiceSuite {
 protected:
  static url::URL login(const std::string& pathAndQuery = "") {
    // The parse result is dereferenced unchecked, so pathAndQuery has to leave the whole a valid
    // request URI.
    return *url::parseRequestURI(service_->baseURL() + pathAndQuery);
  }
  static TokenExchangeFlowParams exchangeOf(const std::string& loginToken, const std::string& audience) {
    return {loginToken, std::string(kTokenTypeLoginToken), audience, "", ""};
  }
};

TEST_F(IdentityServiceTest, TokenExchangeSendsWhatTheServiceAccepts) {
  // Issued once, before the loop. The cases that use it run after a reset and still expect
  // success, so a reset has to leave issued tokens valid.
  const std::string loginToken = service_->loginToken("alice", false);
  struct Case {
    std::string name;
    std::string loginPath;
    TokenExchangeFlowParams params;
    std::string loggedPath;
    std::string message;  // empty: success
  };
  const std::vector<Case> cases{
      {"login token for a cluster, login URI with path and query", "/tenant/a/?x=1",
       exchangeOf(loginToken, "prod"), "/tenant/a/sts/v1/token", ""},
      {"empty audience", "", exchangeOf(loginToken, ""), "/sts/v1/token", ""},
      {"RC token with a service-account actor",
       "",
       {"rc-1", std::string(kTokenTypeJWT), "prod", IdentityServicePeer::kServiceAccountToken,
        std::string(kTokenTypeServiceAccount)},
       "/sts/v1/token",
       ""},
      {"service-account token, actor type without token",
       "",
       {IdentityServicePeer::kServiceAccountToken, std::string(kTokenTypeServiceAccount), "prod", "",
        "ignored"},
       "/sts/v1/token",
       ""},
      {"unknown login token", "", exchangeOf("forged", "prod"), "/sts/v1/token",
       "token exchange failed, server responded with 400 Bad Request Error: invalid_grant: subject token is "
       "not "
       "valid"},
      {"wrong actor",
       "",
       {loginToken, std::string(kTokenTypeLoginToken), "prod", "forged",
        std::string(kTokenTypeServiceAccount)},
       "/sts/v1/token",
       "token exchange failed, server responded with 400 Bad Request Error: invalid_grant: actor token is "
       "not valid"},
  };
  // Registers rc-1 as a known RC token. Without this the case that exchanges it would be refused.
  service_->control("rc", {{"rc_token", "rc-1"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the request log, so that the size check below counts the one request of this case.
    service_->control("reset");
    auto answer = tokenExchangeFlow(service_->client(), login(c.loginPath), c.params);
    const nlohmann::json log = service_->log();
    ASSERT_EQ(log.size(), 1U) << log.dump();
    // A login URI keeps its path but loses its query and does not double the slash:
    // "/tenant/a/?x=1" is logged as "/tenant/a/sts/v1/token" with an empty query.
    EXPECT_EQ(log[0]["path"], c.loggedPath);
    EXPECT_EQ(log[0]["query"], "");
    if (c.message.empty()) {
      ASSERT_TRUE(answer) << answer.error().message();
      EXPECT_FALSE(answer->AccessToken.empty());
      EXPECT_EQ(answer->IssuedTokenType, kTokenTypeAccessToken);
      EXPECT_EQ(answer->ExpiresIn, 3600);
    } else {
      ASSERT_FALSE(answer);
      // The whole message is compared, so the status line, the error code and the description from
      // the service all have to appear in this order.
      EXPECT_EQ(answer.error().message(), c.message);
    }
  }
}

TEST_F(IdentityServiceTest, FailureSwitchesGiveTheMessagesOfEachKind) {
  // A switch makes one endpoint give a fixed answer. The token "x" was never issued, so a refusal
  // alone would prove nothing; the exact message shows that the switched answer was the one read.
  service_->control("switch", {{"endpoint", "/sts/v1/token"}, {"answer", "500-html"}});
  auto exchange = tokenExchangeFlow(service_->client(), login(), exchangeOf("x", "prod"));
  ASSERT_FALSE(exchange);
  EXPECT_EQ(
      exchange.error().message(),
      "unable to parse server's response <html><body>Internal Server Error</body></html>: invalid character "
      "'<' looking for beginning of value");

  service_->control("switch", {{"endpoint", "/sts/v1/token"}, {"answer", "huge"}});
  auto huge = tokenExchangeFlow(service_->client(), login(), exchangeOf("x", "prod"));
  ASSERT_FALSE(huge);
  // The limit is 4 * 1024 * 1024 = 4194304 bytes. Passing it counts as a transport failure of the
  // POST, so no attempt to parse the answer shows up in the message.
  EXPECT_EQ(huge.error().message(), "unable to reach server for token exchange: Post \"" +
                                        service_->baseURL() +
                                        "/sts/v1/token\": answer larger than the limit of 4194304 bytes");

  service_->control("switch", {{"endpoint", "/oauth/v1alpha1/revoke"}, {"answer", "400-json"}});
  auto revoked = tokenRevocationFlow(service_->client(), login(), {"x", "login_token"});
  ASSERT_FALSE(revoked);
  EXPECT_EQ(revoked.error().message(),
            "revocation failure: server responded with: \"invalid_request switched off by the test\"");

  service_->control("switch", {{"endpoint", "/v1/token/rc:undefer"}, {"answer", "403"}});
  auto undeferred = undeferRCToken(service_->client(), login(), {"deferred", ""});
  ASSERT_FALSE(undeferred);
  EXPECT_EQ(undeferred.error().message(),
            "server responded with error: code=7, message=\"permission denied\": request was denied");
  // Callers can match the kind of error as well as its text: the sentinel stays findable under the
  // service's code and message.
  EXPECT_TRUE(isError(undeferred.error(), ErrRequestWasDenied()));
}

TEST_F(IdentityServiceTest, RevokedLoginTokenCanNoLongerBeExchanged) {
  const std::string loginToken = service_->loginToken("alice", false);
  // Proves that the token works before it is revoked, so the failure at the end can be put down to
  // the revocation.
  ASSERT_TRUE(tokenExchangeFlow(service_->client(), login(), exchangeOf(loginToken, "prod")));
  auto revoked = tokenRevocationFlow(service_->client(), login("/qen"), {loginToken, "login_token"});
  ASSERT_TRUE(revoked) << revoked.error().message();
  // Entry 0 is the exchange above and entry 1 the revocation. The index holds because the log
  // starts empty for this test and the control request that issued the token is not logged.
  EXPECT_EQ(service_->log()[1]["path"], "/qen/oauth/v1alpha1/revoke");
  EXPECT_FALSE(tokenExchangeFlow(service_->client(), login(), exchangeOf(loginToken, "prod")));
}

TEST_F(IdentityServiceTest, DeferredRCTokenIsRedeemedForTheSameToken) {
  service_->control("rc", {{"rc_token", "rc-2"}});
  // The duration is 90.7 seconds, not a whole number, so the request is also tried with a fraction
  // of a second.
  DeferRCTokenFlowParams defer{"rc-2", IdentityServicePeer::kServiceAccountToken,
                               std::map<std::string, std::vector<std::string>>{{"ns", {"builder"}}},
                               std::chrono::milliseconds(90700), true};
  auto deferred = deferRCToken(service_->client(), login(), defer);
  ASSERT_TRUE(deferred) << deferred.error().message();
  auto undeferred = undeferRCToken(service_->client(), login(), {deferred->DeferredRCToken, ""});
  ASSERT_TRUE(undeferred) << undeferred.error().message();
  // The deferred token stands for the RC token, and redeeming it gives back the very value that
  // was deferred.
  EXPECT_EQ(undeferred->RCToken, "rc-2");
  const nlohmann::json log = service_->log();
  EXPECT_EQ(log[0]["headers"]["authorization"],
            std::string("Bearer ") + IdentityServicePeer::kServiceAccountToken);
  // Deferring authenticates with the service-account token, while redeeming sends no Authorization
  // header; a header that was not sent reads as null in the log.
  EXPECT_EQ(log[1]["headers"]["authorization"], nullptr);

  // Only the service-account token changes from the accepted request, so the refusal can come from
  // nothing else.
  defer.KubernetesSAToken = "forged";
  auto refused = deferRCToken(service_->client(), login(), defer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().message(),
      "server responded with error: code=16, message=\"invalid service account token\": request was denied");
}

TEST_F(IdentityServiceTest, AdminPagesThroughSessionsAndRevokesAUser) {
  // Five sessions with alice and bob twice each and the users interleaved, so that both the order
  // across pages and the number of revoked sessions can be checked.
  nlohmann::json sessions = nlohmann::json::array();
  for (const char* user : {"alice", "bob", "alice", "carol", "bob"}) {
    sessions.push_back({{"user_id", user},
                        {"identity_provider", "okta"},
                        {"creation_date", "2026-01-01T00:00:00Z"},
                        {"expiration_date", "2026-01-02T00:00:00Z"},
                        {"last_active_at", "2026-01-01T12:00:00Z"}});
  }
  service_->control("sessions", {{"sessions", sessions}});
  const std::string admin = service_->loginToken("root", true);
  const url::URL loginURI = login("/qen/");

  std::vector<std::string> users;
  std::string pageToken;
  int pages = 0;
  // With a page size of 2, five sessions come as 2, 2 and 1, which makes three pages; the third
  // carries no next token and ends the loop. The bound of 10 keeps a token that never runs out
  // from looping forever.
  do {
    auto page = listUserSessions(service_->client(), loginURI, {admin, 2, pageToken});
    ASSERT_TRUE(page) << page.error().message();
    for (const Session& session : page->Sessions) users.push_back(session.UserID);
    pageToken = page->NextPageToken;
    ++pages;
  } while (!pageToken.empty() && pages < 10);
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(users, (std::vector<std::string>{"alice", "bob", "alice", "carol", "bob"}));
  // The list request is entry 1 because the login token is first exchanged for an access token,
  // which is entry 0.
  EXPECT_EQ(service_->log()[1]["path"], "/qen/v1/admin/sessions:list");

  auto revoked = revokeUserSessions(service_->client(), loginURI, {"bob", admin});
  ASSERT_TRUE(revoked) << revoked.error().message();
  EXPECT_EQ(revoked->NumSessionsAffected, 2);

  // This token is genuine, so its exchange succeeds and the refusal comes from the admin endpoint
  // itself, unlike the forged token below, which fails at the exchange.
  auto notAdmin =
      listUserSessions(service_->client(), loginURI, {service_->loginToken("alice", false), 2, ""});
  ASSERT_FALSE(notAdmin);
  EXPECT_EQ(notAdmin.error().message(), "status code: 403: request was denied");
  auto noLogin = revokeUserSessions(service_->client(), loginURI, {"bob", "forged"});
  ASSERT_FALSE(noLogin);
  EXPECT_TRUE(isError(noLogin.error(), ErrTokenExchangeFailed()));
  // rfind with position 0 tests for a prefix. The phrase appears twice because the admin call
  // wraps the error of the exchange, which starts with the same words.
  EXPECT_EQ(noLogin.error().message().rfind(
                "token exchange failed: token exchange failed, server responded with 400", 0),
            0U)
      << noLogin.error().message();
}

// The service's CA is trusted by the process-wide client only after
// NewQenService added it: run in a child process of its own.
void reachServiceThroughProcessPool(const std::string& baseURL, const std::string& caPem,
                                    const std::string& loginToken) {
  // The order matters: the refusal has to be seen before the CA is added, since the process-wide
  // client keeps trusting it afterwards. Each failed step exits with its own code, 2 to 5, which
  // tells the parent where it stopped.
  auto untrusted = NewQenService(baseURL, "", serviceEnvironment());
  if (!untrusted) std::_Exit(2);
  auto refused =
      (*untrusted)->TokenExchangeFlow({loginToken, std::string(kTokenTypeLoginToken), "prod", "", ""});
  if (refused || !isError(refused.error(), http::ErrUntrustedCertificate())) std::_Exit(3);
  // The CA goes in as base64 of the PEM text, and the added slash checks that a base URL ending in
  // one works as well.
  auto trusted = NewQenService(baseURL + "/", base64::encode(caPem), serviceEnvironment());
  if (!trusted) std::_Exit(4);
  auto exchanged =
      (*trusted)->TokenExchangeFlow({loginToken, std::string(kTokenTypeLoginToken), "prod", "", ""});
  if (!exchanged || exchanged->AccessToken.empty()) {
    fprintf(stderr, "%s\n", exchanged ? "empty token" : exchanged.error().message().c_str());
    std::_Exit(5);
  }
  // _Exit leaves at once, without running the atexit handlers and static destructors of the child.
  std::_Exit(0);
}

TEST_F(IdentityServiceTest, ProcessClientTrustsTheServiceOnlyWithItsCA) {
  const std::string loginToken = service_->loginToken("alice", false);
  // The child process takes the added CA with it when it ends, so the client of the remaining
  // tests is unaffected.
  EXPECT_EXIT(reachServiceThroughProcessPool(service_->baseURL(), service_->ca().certPem(), loginToken),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane::identity
