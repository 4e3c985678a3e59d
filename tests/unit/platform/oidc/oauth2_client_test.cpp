/*
 * Covers the OAuth 2.0 client: building the authorization URL, reading token answers, and
 * exchanging or refreshing tokens against a local test server. The server plays a token endpoint
 * that takes credentials in one place only, header or form, and records each request, so the tests
 * can count attempts and see which way was used. The way that worked is kept in a cache owned by
 * the test, which can start empty, be filled beforehand or be shared by several clients. Endpoint
 * settings have to be in place before the client call.
 */
#include "platform/oidc/oauth2_client.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <utility>

#include "platform/base64.hpp"
#include "platform/server_text.hpp"
#include "support/https_test_server.hpp"

namespace orvane::oidc {
namespace {

using nlohmann::json;
using std::chrono::seconds;

TEST(OAuth2Client, AuthorizationURLHasSortedKeysAndExtraParameters) {
  auto http = http::makeClient({});
  struct Case {
    std::string name;
    std::string authURL;
    std::vector<std::string> scopes;
    std::string expected;
  };
  // The added parameters come in key order, so the extra nonce falls between client_id and
  // redirect_uri and the result can be compared as a whole. A query already in the endpoint stays
  // in front and is continued with "&", not with a second "?". Values are form-encoded: a space
  // becomes "+" and "/" becomes "%2F".
  const std::vector<Case> cases{
      {"plain endpoint",
       "https://idp/auth",
       {"openid", "email"},
       "https://idp/auth?client_id=my+app&nonce=n%2F1&redirect_uri=http%3A%2F%2Flocalhost%3A8000%2Fcb&"
       "response_type=code&scope=openid+email&state=s%3D"},
      {"endpoint with a query",
       "https://idp/auth?tenant=x",
       {"openid"},
       "https://idp/"
       "auth?tenant=x&client_id=my+app&nonce=n%2F1&redirect_uri=http%3A%2F%2Flocalhost%3A8000%2Fcb&"
       "response_type=code&scope=openid&state=s%3D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OAuth2Client client(
        {"my app", "secret", c.authURL, "https://idp/token", "http://localhost:8000/cb", c.scopes}, *http,
        systemClock());
    // Each extra parameter maps to a list of values, hence the nested braces.
    EXPECT_EQ(client.authCodeURL("s=", {{"nonce", {"n/1"}}}), c.expected);
  }
}

TEST(ParseTokenResponse, ReadsJsonAndFormAnswers) {
  const auto now = std::chrono::system_clock::time_point(seconds(1'700'000'000));
  struct Case {
    std::string name;
    std::string contentType;
    std::string body;
    std::string accessToken;
    std::string refreshToken;
    // A default time point stands for a token without expiry.
    std::chrono::system_clock::time_point expiry;
    std::string idToken;
  };
  // An empty content type is read as JSON, while text/plain counts as form encoding. The media
  // type is matched without regard to case or parameters such as charset. An unreadable lifetime
  // in a form, expires_in=bad, just leaves the token without expiry, whereas JSON answers are held
  // to more below.
  const std::vector<Case> cases{
      {"JSON, number lifetime", "application/json; charset=utf-8",
       R"({"access_token":"at","refresh_token":"rt","token_type":"Bearer","expires_in":3600,"id_token":"x.y.z"})",
       "at", "rt", now + seconds(3600), "x.y.z"},
      {"JSON, string lifetime", "application/json", R"({"access_token":"at","expires_in":"60"})", "at", "",
       now + seconds(60), ""},
      {"JSON, no lifetime", "", R"({"access_token":"at","expires_in":null})", "at", "", {}, ""},
      {"form encoding", "application/x-www-form-urlencoded",
       "access_token=at&refresh_token=rt&expires_in=120&id_token=a.b.c", "at", "rt", now + seconds(120),
       "a.b.c"},
      {"text/plain is form encoding", "text/plain", "access_token=at&expires_in=bad", "at", "", {}, ""},
      {"form encoding in capitals with parameters", "Application/X-WWW-Form-URLEncoded ; charset=UTF-8",
       "access_token=at&expires_in=30", "at", "", now + seconds(30), ""},
      {"TEXT/PLAIN", "TEXT/PLAIN", "access_token=at", "at", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto token = parseTokenResponse(c.contentType, c.body, now);
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(token->accessToken, c.accessToken);
    EXPECT_EQ(token->refreshToken, c.refreshToken);
    EXPECT_EQ(token->expiry, c.expiry);
    // An absent field yields a value that is not a string, and get would throw on it, so the type
    // is tested first.
    EXPECT_EQ(token->extra("id_token").is_string() ? token->extra("id_token").get<std::string>() : "",
              c.idToken);
  }

  // In JSON a lifetime must be a whole number, as a number or as text: "60" and null pass above,
  // while "soon" and 1.5 fail the whole answer.
  const std::vector<std::pair<std::string, std::string>> failures{
      {R"({"token_type":"Bearer"})", "server response missing access_token"},
      {R"({"access_token":"at","expires_in":"soon"})", "\"expires_in\" is not a whole number"},
      {R"({"access_token":"at","expires_in":1.5})", "\"expires_in\" is not a whole number"},
      {"[1]", "cannot parse json"},
  };
  for (const auto& [body, error] : failures) {
    SCOPED_TRACE(body);
    auto token = parseTokenResponse("application/json", body, now);
    ASSERT_FALSE(token);
    EXPECT_NE(token.error().message().find(error), std::string::npos) << token.error().message();
  }
}

TEST(OAuth2Token, IsValidUntilTenSecondsBeforeExpiry) {
  const auto expiry = std::chrono::system_clock::time_point(seconds(1000));
  Token token{"at", "Bearer", "rt", expiry};
  // With expiry at 1000, the token still counts as valid at 990 but no longer at 991.
  EXPECT_TRUE(token.valid(expiry - seconds(10)));
  EXPECT_FALSE(token.valid(expiry - seconds(9)));
  token.expiry = {};
  EXPECT_TRUE(token.valid(expiry)) << "no expiry: valid";
  token.accessToken.clear();
  // Without an access token the missing expiry does not help.
  EXPECT_FALSE(token.valid(std::chrono::system_clock::time_point{}));
}

// A token endpoint that records each request and accepts the client's
// credentials either only in the Basic header or only in the form.
class TokenEndpointTest : public ::testing::Test {
 protected:
  struct Seen {
    std::string authorization;
    url::Values form;
  };

  void SetUp() override {
    // Records the request first, then applies refusal_, then the check of where the credentials
    // are, so refused attempts are counted too.
    server_.routes().Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      Seen seen{req.get_header_value("Authorization"), url::parseQuery(req.body).values};
      const bool inHeader = !seen.authorization.empty();
      {
        // The server runs handlers on its own threads, so appending is guarded.
        const std::lock_guard lock(mutex_);
        requests_.push_back(seen);
      }
      if (refusal_) {
        res.status = refusal_->first;
        res.set_content(refusal_->second, "application/json");
        return;
      }
      // Only the presence of the header counts: with acceptHeader_ set it must be there, otherwise
      // it must be absent. The credentials themselves are not compared here; the tests read them
      // from requests_.
      if (inHeader != acceptHeader_) {
        res.status = 401;
        res.set_content(R"({"error":"invalid_client"})", "application/json");
        return;
      }
      res.set_content(answer_, answerType_);
    });
    // Started once the route is in place, so no request can arrive before its handler exists.
    server_.start();
  }

  // The ID and secret hold characters that need encoding. An unencoded colon in the ID would be
  // taken for the one that separates user and password in Basic authentication.
  OAuth2Client client(AuthStyleCache& cache) {
    return OAuth2Client({"app id:1",
                         "p@ss word",
                         server_.url("/auth"),
                         server_.url("/token"),
                         "http://127.0.0.1:8000/callback",
                         {"openid"}},
                        *http_, clock_, cache);
  }

  testing::HttpsTestServer server_;
  std::unique_ptr<http::Client> http_ = http::makeClient({});
  FixedClock clock_{std::chrono::system_clock::time_point(seconds(1'700'000'000))};
  std::mutex mutex_;
  std::vector<Seen> requests_;
  bool acceptHeader_ = true;
  std::optional<std::pair<int, std::string>> refusal_;  // every request refused so
  std::string answer_ = R"({"access_token":"at","refresh_token":"rt2","expires_in":300,"id_token":"h.p.s"})";
  std::string answerType_ = "application/json";
};

TEST_F(TokenEndpointTest, ExchangesTheCodeWithBasicAuthenticationFormEncodedFirst) {
  AuthStyleCache cache;
  auto token = client(cache).exchange("the code");
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(token->extra("id_token"), "h.p.s");
  EXPECT_EQ(token->expiry, clock_.now() + seconds(300));
  ASSERT_EQ(requests_.size(), 1U);
  // RFC 6749 section 2.3.1: "app id:1" and "p@ss word" are form-encoded first.
  EXPECT_EQ(requests_[0].authorization, "Basic " + base64::encode("app+id%3A1:p%40ss+word"));
  // Comparing the whole form shows that client_id and client_secret are not sent a second time
  // beside the header.
  EXPECT_EQ(requests_[0].form, (url::Values{{"code", {"the code"}},
                                            {"grant_type", {"authorization_code"}},
                                            {"redirect_uri", {"http://127.0.0.1:8000/callback"}}}));
  // The way that worked is stored under the token URL.
  EXPECT_EQ(cache.lookup(server_.url("/token")), ClientAuthStyle::inHeader);
}

TEST_F(TokenEndpointTest, FallsBackToFormCredentialsOnceAndRemembersIt) {
  // The endpoint now answers the Basic attempt with 401 and invalid_client, which sets off the
  // second attempt.
  acceptHeader_ = false;
  AuthStyleCache cache;
  ASSERT_TRUE(client(cache).exchange("c1"));
  ASSERT_EQ(requests_.size(), 2U) << "Basic first, then the form";
  EXPECT_FALSE(requests_[0].authorization.empty());
  EXPECT_TRUE(requests_[1].authorization.empty());
  // Parsing the body undoes one round of form encoding and yields the plain values, so the form is
  // not encoded twice.
  EXPECT_EQ(requests_[1].form["client_id"], std::vector<std::string>{"app id:1"});
  EXPECT_EQ(requests_[1].form["client_secret"], std::vector<std::string>{"p@ss word"});

  // This is a new client; what was learnt lives in the cache and not in the client.
  auto refreshed = client(cache).refresh("rt1");
  ASSERT_TRUE(refreshed) << refreshed.error().message();
  ASSERT_EQ(requests_.size(), 3U) << "the way that worked is used straight away";
  EXPECT_TRUE(requests_[2].authorization.empty());
  EXPECT_EQ(requests_[2].form["grant_type"], std::vector<std::string>{"refresh_token"});
  EXPECT_EQ(requests_[2].form["refresh_token"], std::vector<std::string>{"rt1"});
}

TEST_F(TokenEndpointTest, QuotesTheServersStatusAndBodyWhenBothWaysFail) {
  answer_ = "unused";
  acceptHeader_ = true;
  AuthStyleCache cache;
  // The header would have been accepted, yet a remembered way is the only one tried, so the 401
  // goes straight to the caller.
  cache.remember(server_.url("/token"), ClientAuthStyle::inParams);  // a way the server refuses
  auto token = client(cache).exchange("c1");
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(),
            "oauth2: cannot fetch token: 401 Unauthorized\nResponse: {\"error\":\"invalid_client\"}");
  EXPECT_EQ(requests_.size(), 1U) << "a remembered way is not retried";
}

// The token endpoint's refusal goes into the message escaped and cut short:
// a hostile endpoint could otherwise write to the terminal at will.
TEST_F(TokenEndpointTest, RefusalTextIsEscapedAndCut) {
  const std::string start = "\x1b]0;owned\x07\x1b[2J";
  const std::string hostile = start + std::string(4096, 'x');
  refusal_ = {400, hostile};
  AuthStyleCache cache;
  auto token = client(cache).exchange("c1");
  ASSERT_FALSE(token);
  const std::string escapedStart = R"(\x1b]0;owned\a\x1b[2J)";
  // The limit counts bytes of the original text, not of the escaped one: start takes 14 bytes of
  // it although it is shown as 21 characters. The rest of the limit is filled with x, and the
  // message ends with how many of the 4110 original bytes were left out.
  const std::string shown = escapedStart + std::string(kServerTextLimit - start.size(), 'x');
  EXPECT_EQ(token.error().message(), "oauth2: cannot fetch token: 400 Bad Request\nResponse: " + shown +
                                         " ... (" + std::to_string(hostile.size() - kServerTextLimit) +
                                         " more bytes)");
}

// Presenting a spent refresh token a second time looks like token theft to
// providers that detect reuse; only a refusal of the client's credentials is
// worth the other way of sending them.
TEST_F(TokenEndpointTest, TriesTheFormOnlyWhenTheClientsCredentialsAreRefused) {
  // The request count is 2 where the credentials may have been refused, which means the error
  // invalid_client under any status shown or a bare 401. For invalid_grant and server_error it
  // stays at 1.
  const struct {
    const char* name;
    int status;
    std::string body;
    std::size_t requests;
  } cases[] = {
      {"invalid_grant", 400, R"({"error":"invalid_grant"})", 1},
      {"server failure", 500, R"({"error":"server_error"})", 1},
      {"invalid_client", 400, R"({"error":"invalid_client"})", 2},
      {"401 without a body", 401, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    requests_.clear();
    refusal_ = {c.status, c.body};
    // A new cache for each case, so that each one starts without a remembered way.
    AuthStyleCache cache;
    auto token = client(cache).refresh("rt1");
    ASSERT_FALSE(token);
    EXPECT_EQ(requests_.size(), c.requests);
    EXPECT_FALSE(requests_.front().authorization.empty()) << "Basic first";
    // Neither way succeeded, so nothing may be remembered; a stored guess would bind later
    // requests to it.
    EXPECT_EQ(cache.lookup(server_.url("/token")), ClientAuthStyle::unknown);
  }
}

TEST_F(TokenEndpointTest, RefreshKeepsTheRefreshTokenWhenTheAnswerHasNone) {
  answer_ = "access_token=at2&expires_in=60";
  answerType_ = "application/x-www-form-urlencoded";
  AuthStyleCache cache;
  const OAuth2Client c = client(cache);
  // With 20 seconds left the token is outside the ten-second margin, so it is handed back as it
  // is.
  Token held{"at1", "Bearer", "rt1", clock_.now() + seconds(20)};
  auto token = c.token(held);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->accessToken, "at1") << "still valid: no request";
  EXPECT_TRUE(requests_.empty());

  // Now 9 seconds are left, which is inside the margin, and the same call has to refresh.
  clock_.advance(seconds(11));
  token = c.token(held);
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(token->accessToken, "at2");
  // Carried over from the held token, since the answer names none; without it the next refresh
  // would have nothing to present.
  EXPECT_EQ(token->refreshToken, "rt1");
  EXPECT_EQ(requests_.size(), 1U);
}

}  // namespace
}  // namespace orvane::oidc
