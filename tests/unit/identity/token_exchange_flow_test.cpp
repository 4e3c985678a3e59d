/*
 * Tests the form posts that exchange a login token and revoke one, using a FakeHttpClient that
 * records requests and replays a prepared answer. For each flow the cases fix the URL, the encoded
 * body and the exact error text. The two flows differ on purpose in the expectations: the exchange
 * needs a readable JSON body and keeps the transport error as a cause, while revocation ignores
 * the body of a success and keeps only the text of the transport error.
 */
#include "identity/token_exchange_flow.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "identity/token_revocation_flow.hpp"
#include "platform/format.hpp"
#include "unit/identity/fake_http_client.hpp"

namespace orvane::identity {
namespace {

using test_support::FakeHttpClient;

// The default has a path, a trailing slash and a query, so a test that uses it also shows that the
// slash is not doubled and the query is not sent.
url::URL loginURI(const std::string& text = "https://qen.example/tenant/?region=eu") {
  return *url::parseRequestURI(text);
}

// The smallest set of parameters the tests send. The space in the subject token makes form
// encoding visible, since it must arrive as "login+token". The actor fields are left at their
// defaults.
TokenExchangeFlowParams loginTokenExchange() {
  TokenExchangeFlowParams params;
  params.SubjectToken = "login token";
  params.SubjectTokenType = std::string(kTokenTypeLoginToken);
  params.Audience = "prod";
  return params;
}

TEST(TokenExchangeFlow, SendsTheFormWithActorFieldsOnlyBesideAnActorToken) {
  // The form's keys are sent in alphabetical order, so everything from grant_type on is the same
  // in each case and can serve as a common suffix; the actor fields and audience sort before it.
  const std::string fixed =
      "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Atoken-exchange"
      "&requested_token_type=urn%3Aietf%3Aparams%3Aoauth%3Atoken-type%3Aaccess_token"
      "&subject_token=login+token&subject_token_type=urn%3Ak8s%3Aparams%3Aoauth%3Atoken-type%3Alogin_token";
  struct Case {
    std::string name;
    std::string audience, actorToken, actorTokenType;
    std::string body;
  };
  // An empty audience is still sent as "audience=", but an actor type without an actor token is
  // dropped silently. The opposite mix, a token without a type, is an error and has its own test.
  const std::vector<Case> cases{
      {"empty audience still sent", "", "", "", "audience=&" + fixed},
      {"actor type without actor token sends neither", "prod", "", "some-type", "audience=prod&" + fixed},
      {"actor token with its type", "prod", "sa", "urn:k8s:params:oauth:token-type:serviceaccount",
       "actor_token=sa&actor_token_type=urn%3Ak8s%3Aparams%3Aoauth%3Atoken-type%3Aserviceaccount&audience="
       "prod&" +
           fixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpClient client;
    client.answer(200, R"({"access_token":"issued","issued_token_type":"t","token_type":"Bearer"})");
    TokenExchangeFlowParams params = loginTokenExchange();
    params.Audience = c.audience;
    params.ActorToken = c.actorToken;
    params.ActorTokenType = c.actorTokenType;
    auto answer = tokenExchangeFlow(client, loginURI(), params);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->AccessToken, "issued");
    // The prepared answer has no expires_in, and the flow must accept that instead of treating it
    // as a malformed response.
    EXPECT_EQ(answer->ExpiresIn, 0) << "a missing expires_in is zero";
    ASSERT_EQ(client.requests.size(), 1U);
    const http::Request& sent = client.requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.url, "https://qen.example/tenant/sts/v1/token") << "no query is sent";
    EXPECT_EQ(sent.headers.get("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent.body, c.body);
  }
}

TEST(TokenExchangeFlow, ActorTokenWithoutTypeFailsBeforeAnyRequest) {
  FakeHttpClient client;
  TokenExchangeFlowParams params = loginTokenExchange();
  params.ActorToken = "sa";
  auto answer = tokenExchangeFlow(client, loginURI(), params);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(),
            "actor token type must be provided when actor token is present in the request");
  // The check on the parameters has to come before the post, so that the subject token is not sent
  // with an incomplete request.
  EXPECT_TRUE(client.requests.empty());
}

TEST(TokenExchangeFlow, ReportsFailuresWithTheStatusLineOrTheBodyThatIsNotJson) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string message;
  };
  // The body is parsed before the status is reported. A 500 with an HTML page or a 403 without a
  // body therefore gives a parse error that does not mention the status, and only a readable JSON
  // error produces the "400 Bad Request" text. A 200 fails as well when a field has the wrong
  // type, here a string for expires_in.
  const std::vector<Case> cases{
      {"400 with a JSON error", 400, R"({"error":"invalid_grant","error_description":"token expired"})",
       "token exchange failed, server responded with 400 Bad Request Error: invalid_grant: token expired"},
      {"500 with an HTML page", 500, "<html>down</html>",
       "unable to parse server's response <html>down</html>: invalid character '<' looking for beginning of "
       "value"},
      {"200 with a wrong type", 200, R"({"expires_in":"3600"})",
       "unable to parse server's response {\"expires_in\":\"3600\"}: json: cannot unmarshal string into Go "
       "struct "
       "field TokenExchangeResponse.expires_in of type int64"},
      {"403 without a body", 403, "", "unable to parse server's response : unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpClient client;
    client.answer(c.status, c.body);
    auto answer = tokenExchangeFlow(client, loginURI(), loginTokenExchange());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), c.message);
  }
}

TEST(TokenExchangeFlow, KeepsTheCauseWhenTheServerCannotBeReached) {
  const Error refused("Post \"https://qen.example/tenant/sts/v1/token\": connection refused");
  FakeHttpClient client;
  client.noAnswer(refused);
  auto answer = tokenExchangeFlow(client, loginURI(), loginTokenExchange());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "unable to reach server for token exchange: " + refused.message());
  // The transport error must remain in the chain, so that callers can still match it after the
  // prefix is added.
  EXPECT_TRUE(isError(answer.error(), refused));
}

TEST(TokenRevocationFlow, SucceedsOnAny2xxAndReportsTheServiceError) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string message;  // empty: success
  };
  // Success depends on the status alone: 204 with text that is not JSON still passes. On failure
  // the body is quoted with escapes, so "<p>" and its line break show as <p>\n on one line, unlike
  // the exchange flow, which inserts the body as it came.
  const std::vector<Case> cases{
      {"200 with an empty body", 200, "", ""},
      {"204 with text", 204, "not json", ""},
      {"400 with an empty body", 400, "",
       "parse failure response \"\" from server: unexpected end of JSON input"},
      {"500 with an HTML page", 500, "<p>\n",
       "parse failure response \"<p>\\n\" from server: invalid character '<' looking for beginning of value"},
      {"400 with a JSON error", 400, R"({"error":"invalid_request","error_description":"token missing"})",
       "revocation failure: server responded with: \"invalid_request token missing\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpClient client;
    client.answer(c.status, c.body);
    auto revoked =
        tokenRevocationFlow(client, loginURI("https://qen.example"), {"login token", "login_token"});
    // Checked before the outcome because a request must go out in each case, and because indexing
    // an empty list below would be undefined.
    ASSERT_EQ(client.requests.size(), 1U);
    EXPECT_EQ(client.requests[0].url, "https://qen.example/oauth/v1alpha1/revoke");
    EXPECT_EQ(client.requests[0].body, "token=login+token&token_type_hint=login_token");
    // An empty expected message selects the success branch, so a failure case must always spell
    // out its text.
    if (c.message.empty()) {
      EXPECT_TRUE(revoked) << revoked.error().message();
    } else {
      ASSERT_FALSE(revoked);
      EXPECT_EQ(revoked.error().message(), c.message);
    }
  }
}

TEST(TokenRevocationFlow, FlattensTheCauseWhenTheServerCannotBeReached) {
  const Error refused("connection refused");
  FakeHttpClient client;
  client.noAnswer(refused);
  auto revoked = tokenRevocationFlow(client, loginURI(), {"t", "login_token"});
  ASSERT_FALSE(revoked);
  EXPECT_EQ(revoked.error().message(), "reach server for revocation: connection refused");
  // Only the text of the cause survives here, so matching against the original error must fail,
  // the opposite of what the exchange flow promises.
  EXPECT_FALSE(isError(revoked.error(), refused));
}

}  // namespace
}  // namespace orvane::identity
