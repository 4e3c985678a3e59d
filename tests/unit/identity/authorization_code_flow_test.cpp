/*
 * Checks the parts of the authorization code login without a browser or a network. Random bytes
 * become a code verifier, its challenge and a nonce; these go into the login URL, and the code
 * that comes back is exchanged together with the verifier. Scripted random bytes, a fixed clock
 * and a fake HTTP client make each result exact. The last test covers the expiry arithmetic at the
 * limits of the clock.
 */
#include "identity/authorization_code_flow.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "identity/code_exchange.hpp"
#include "support/test_environment.hpp"
#include "unit/identity/fake_http_client.hpp"

namespace orvane::identity {
namespace {

using namespace std::chrono_literals;
using test_support::FakeHttpClient;

// Hands out the bytes it was given, then fails.
class ScriptedRandom final : public RandomSource {
 public:
  explicit ScriptedRandom(std::vector<std::string> draws) : draws_(std::move(draws)) {}
  // Draws are used in order, one per call. A request for another length than the scripted one
  // fails the test but still gets the draw, and once the script is used up each further call
  // returns the error.
  Result<std::string> bytes(std::size_t count) override {
    if (next_ >= draws_.size()) return fail("entropy exhausted");
    std::string draw = draws_[next_++];
    EXPECT_EQ(draw.size(), count);
    return draw;
  }

 private:
  std::vector<std::string> draws_;
  std::size_t next_ = 0;
};

// Takes ints because values above 127, such as 223, would be a narrowing error in a list of char
// where char is signed.
std::string bytesOf(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out += static_cast<char>(v);
  return out;
}

TEST(CodeChallenge, DerivesTheChallengeAsRfc7636AndANonceOf24Characters) {
  // The example of RFC 7636, appendix B.
  ScriptedRandom random(
      {bytesOf({116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
                22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121}),
       std::string(16, '\xff')});
  // Uses the first draw of 32 bytes. Its 256 bits make 43 base64url characters, written without
  // padding.
  auto record = newCodeChallengeRecord(random);
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_EQ(record->codeVerifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(record->codeChallenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(record->codeChallengeMethod, "S256");
  // The second draw is 128 one bits. The first 126 make 21 characters of value 63, "_", and the
  // last two are padded with zeros to 48, "w". Unlike the verifier, the nonce keeps its "==",
  // which makes 24 characters.
  auto nonce = generateRandomString(random);
  ASSERT_TRUE(nonce) << nonce.error().message();
  EXPECT_EQ(*nonce, "_____________________w==");

  // Both draws are spent, so the flow fails at its first request for random bytes, and that error
  // is reported rather than one about the empty login request.
  auto failed = authorizationCodeFlow({}, [&random] {
    AuthorizationCodeFlowEnvironment environment =
        authorizationCodeFlowEnvironment(orvane::testing::testEnvironment(), std::cout);
    environment.random = &random;
    return environment;
  }());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "could not generate code challenge record: failed to generate random code verifier: failed to "
            "generate random byte sequence: entropy exhausted");
}

TEST(BuildFrontChannelLoginURL, PutsTheLoginPageAndSortedParametersOnTheLoginURI) {
  struct Case {
    std::string name;
    std::string loginURI;
    std::string audience;
    std::string address;
    std::string url;
  };
  // Parameters are sorted by key, with the login URI's own merged in, and a port given there gives
  // way to the callback's. An empty audience is left out. The login page is appended unless the
  // path already contains it.
  const std::vector<Case> cases{
      {"no path", "https://qen.example:8443", "prod", "127.0.0.1",
       "https://qen.example:8443/select-provider?address=127.0.0.1&audience=prod&code_challenge=CH&"
       "code_challenge_method=S256&nonce=N%3D%3D&port=4711"},
      {"path with the login page kept, own query sorted in, no audience",
       "https://u@qen.example/a/select-provider/x?zz=1&b=2", "", "::1",
       "https://u@qen.example/a/select-provider/"
       "x?address=%3A%3A1&b=2&code_challenge=CH&code_challenge_method=S256&"
       "nonce=N%3D%3D&port=4711&zz=1"},
      {"path joined and cleaned, port replaced", "https://qen.example/qen/?port=1", "", "127.0.0.1",
       "https://qen.example/qen/"
       "select-provider?address=127.0.0.1&code_challenge=CH&code_challenge_method=S256&"
       "nonce=N%3D%3D&port=4711"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = buildFrontChannelLoginURL({c.loginURI, "N==", c.audience, "CH", "S256"}, c.address, 4711);
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(*url, c.url);
  }
  auto bad = buildFrontChannelLoginURL({"qen.example", "N", "", "CH", "S256"}, "127.0.0.1", 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "unable to parse Qen login URL (qen.example): parse \"qen.example\": invalid URI for request");
}

TEST(ExchangeAuthorizationCodeForToken, KeepsTheLoginQueryAndReportsTheServiceError) {
  const auto now =
      std::chrono::system_clock::time_point(std::chrono::sys_days{std::chrono::March / 1 / 2026});
  const FixedClock clock(now);
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string message;  // empty: success
  };
  const std::vector<Case> cases{
      {"200 with an hour", 200, R"({"access_token":"at","expires_in":3600,"token_type":"Bearer"})", ""},
      {"400 with a JSON error", 400, R"({"error":"invalid_grant","error_description":"code used"})",
       "token exchange failed, server responded with: \"invalid_grant code used\""},
      {"502 not JSON", 502, "bad gateway",
       "token exchange failed, unable to parse server's response: invalid character 'b' looking for "
       "beginning of "
       "value"},
      {"200 of the wrong type", 200, R"({"access_token":1})",
       "unable to parse server's success response: json: cannot unmarshal number 1 into Go struct field "
       "codeExchangeSuccessResponse.access_token of type string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpClient client;
    client.answer(c.status, c.body);
    auto record = exchangeAuthorizationCodeForToken(client, clock, "the code",
                                                    "https://qen.example/a/?tenant=t", "ver");
    // One request also in the failing cases, so a failed exchange is not repeated.
    ASSERT_EQ(client.requests.size(), 1U);
    // The endpoint is joined to the login path without a double slash, and the login URI's query
    // stays on it.
    EXPECT_EQ(client.requests[0].url, "https://qen.example/a/oauth/v1alpha1/token?tenant=t");
    EXPECT_EQ(client.requests[0].body, "code=the+code&code_verifier=ver&grant_type=authorization_code");
    if (c.message.empty()) {
      ASSERT_TRUE(record) << record.error().message();
      EXPECT_EQ(record->Token, "at");
      // The expiry counts from the injected clock, so 3600 seconds are exactly one hour after now.
      EXPECT_EQ(record->ExpiryTime, now + 1h);
    } else {
      ASSERT_FALSE(record);
      EXPECT_EQ(record.error().message(), c.message);
    }
  }
}

TEST(ExpiryAfter, HoldsAtTheClockLimitsInsteadOfOverflowing) {
  using TimePoint = std::chrono::system_clock::time_point;
  const TimePoint now(std::chrono::sys_days{std::chrono::March / 1 / 2026});
  EXPECT_EQ(expiryAfter(now, 3600), now + 1h);
  // A negative lifetime is accepted and gives a time in the past.
  EXPECT_EQ(expiryAfter(now, -60), now - 1min);
  // So many seconds cannot be expressed in the clock's finer ticks, and signed overflow would be
  // undefined. The result stops at the largest time point, and at the smallest one for the
  // negative extreme.
  EXPECT_EQ(expiryAfter(now, std::numeric_limits<std::int64_t>::max()), TimePoint::max());
  EXPECT_EQ(expiryAfter(now, std::numeric_limits<std::int64_t>::min()), TimePoint::min());
}

}  // namespace
}  // namespace orvane::identity
