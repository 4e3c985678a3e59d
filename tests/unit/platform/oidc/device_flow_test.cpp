/*
 * Exercises the OAuth 2.0 device flow without a network or real waiting: decoding the provider's
 * first answer, deciding which pages may be opened, and polling the token endpoint until it
 * grants, refuses or the code runs out. The polling tests queue answers in a fake HTTP client
 * before the call that consumes them. Client, poll loop and sleeper share one fixed clock, and
 * each wait moves it on, so expiry follows from the waits alone. Results are then checked against
 * the recorded requests and waits.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/oidc/device_authorization.hpp"
#include "platform/oidc/device_poll.hpp"
#include "platform/oidc/oauth2_client.hpp"
#include "unit/identity/fake_http_client.hpp"

namespace orvane::oidc {
namespace {

using identity::test_support::FakeHttpClient;
using std::chrono::seconds;

// Sleeps by moving the clock on, and remembers each wait.
class ClockSleeper : public Sleeper {
 public:
  // Keeps a reference, so the clock has to outlive the sleeper. It must also be the clock the
  // polled code reads, or waiting would never bring the expiry closer.
  explicit ClockSleeper(FixedClock& clock) : clock_(clock) {}
  // The cast drops fractions: a wait of 5500 ms is recorded as 5, while the clock still moves by
  // the full 5500 ms.
  void sleepFor(std::chrono::milliseconds duration) const override {
    waits.push_back(std::chrono::duration_cast<seconds>(duration).count());
    clock_.advance(duration);
  }
  // Whole seconds in call order; mutable because sleepFor is const in the interface and still has
  // to record.
  mutable std::vector<std::int64_t> waits;

 private:
  FixedClock& clock_;
};

TEST(DeviceAuthorization, DecodesTheAnswerAndBoundsItsTimes) {
  // A fragment without braces: each case wraps it in an object of its own and adds the fields it
  // is about.
  const std::string codes = R"("device_code":"dc","user_code":"ABCD-EFGH")";
  // The interval ends up between 1 and 60 seconds and defaults to 5; the lifetime defaults to 900
  // and is cut at 3600. So 31536000 becomes 60 and 864000 becomes 3600. The value
  // 18446744073709551615 does not fit a signed 64-bit integer: it has to end at 60 too, not wrap
  // to -1 and be raised to 1.
  const struct Case {
    const char* name;
    std::string body;
    std::int64_t interval;
    std::int64_t expiresIn;
    // Empty where the answer has no verification_uri_complete, which is optional.
    std::string complete;
  } cases[] = {
      {"all fields",
       "{" + codes +
           R"(,"verification_uri":"https://idp/device","verification_uri_complete":)"
           R"("https://idp/device?c=1","expires_in":600,"interval":7})",
       7, 600, "https://idp/device?c=1"},
      {"no interval or lifetime: the defaults", "{" + codes + R"(,"verification_uri":"https://idp/d"})", 5,
       900, ""},
      {"interval 0 is raised to a second",
       "{" + codes + R"(,"verification_uri":"https://idp/d","interval":0})", 1, 900, ""},
      {"negative interval", "{" + codes + R"(,"verification_uri":"https://idp/d","interval":-3})", 1, 900,
       ""},
      {"a year of interval is cut to a minute",
       "{" + codes + R"(,"verification_uri":"https://idp/d","interval":31536000})", 60, 900, ""},
      {"interval of 2^64-1 seconds",
       "{" + codes + R"(,"verification_uri":"https://idp/d","interval":18446744073709551615})", 60, 900, ""},
      {"numeric strings",
       "{" + codes + R"(,"verification_uri":"https://idp/d","interval":"9","expires_in":"120"})", 9, 120, ""},
      {"a lifetime of days is cut to an hour",
       "{" + codes + R"(,"verification_uri":"https://idp/d","expires_in":864000})", 5, 3600, ""},
      {"the older field name", "{" + codes + R"(,"verification_url":"https://idp/old"})", 5, 900, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = parseDeviceAuthorization(c.body);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->deviceCode, "dc");
    EXPECT_EQ(decoded->userCode, "ABCD-EFGH");
    // Only the common start is compared, as the cases use different pages, one of them given under
    // verification_url.
    EXPECT_TRUE(decoded->verificationURI.starts_with("https://idp/"));
    EXPECT_EQ(decoded->verificationURIComplete, c.complete);
    EXPECT_EQ(decoded->interval.count(), c.interval);
    EXPECT_EQ(decoded->expiresIn.count(), c.expiresIn);
  }
}

TEST(DeviceAuthorization, RefusesMalformedAnswersWithTheReason) {
  // The control characters are JSON escapes inside raw strings, so they exist only after decoding
  // and a look at the raw body would miss them. The oversized answer is well formed, and its
  // excess sits in an unrelated member: 70 * 1024 = 71680 bytes of padding alone pass the limit of
  // 65536 for the whole body.
  const struct Case {
    const char* name;
    std::string body;
    const char* reason;
  } cases[] = {
      {"not JSON", "<html>", "not a JSON object"},
      {"an array", "[]", "not a JSON object"},
      {"no device code", R"({"user_code":"U","verification_uri":"https://i/d"})", "no \"device_code\""},
      {"empty device code", R"({"device_code":"","user_code":"U","verification_uri":"https://i/d"})",
       "no \"device_code\""},
      {"no user code", R"({"device_code":"D","verification_uri":"https://i/d"})", "no \"user_code\""},
      {"no verification URI", R"({"device_code":"D","user_code":"U"})", "no \"verification_uri\""},
      {"device code not a string", R"({"device_code":7,"user_code":"U","verification_uri":"https://i/d"})",
       "\"device_code\" is not a string"},
      {"terminal escape in the user code",
       R"({"device_code":"D","user_code":"U\u001b[2J","verification_uri":"https://i/d"})",
       "\"user_code\" holds control characters"},
      {"line break in the URI", R"({"device_code":"D","user_code":"U","verification_uri":"https://i/d\nX"})",
       "\"verification_uri\" holds control characters"},
      {"a user code of 3000 bytes",
       R"({"device_code":"D","user_code":")" + std::string(3000, 'U') +
           R"(","verification_uri":"https://i/d"})",
       "\"user_code\" is longer than 2048 bytes"},
      {"an answer of 70 kB",
       R"({"device_code":"D","user_code":"U","verification_uri":"https://i/d","pad":")" +
           std::string(70 * 1024, 'x') + "\"}",
       "larger than 65536 bytes"},
      {"interval beyond any whole number",
       R"({"device_code":"D","user_code":"U","verification_uri":"https://i/d","interval":1e300})",
       "\"interval\" is not a whole number"},
      {"interval not a number",
       R"({"device_code":"D","user_code":"U","verification_uri":"https://i/d","interval":"soon"})",
       "\"interval\" is not a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = parseDeviceAuthorization(c.body);
    ASSERT_FALSE(decoded);
    const std::string message = decoded.error().message();
    // The prefix is the same whatever went wrong, be it the size, the JSON itself or a single
    // field; only the reason after it differs.
    EXPECT_TRUE(message.starts_with("invalid device authorization answer: ")) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
}

TEST(DeviceAuthorization, OpensOnlyHTTPSOrLoopbackPages) {
  const struct Case {
    const char* uri;
    bool openable;
  } cases[] = {
      {"https://login.example.com/device", true},
      {"HTTPS://login.example.com/device", true},
      {"http://127.0.0.1:8080/device", true},
      {"http://127.9.8.7/device", true},
      {"http://[::1]:9000/device", true},
      {"http://localhost:9000/device", true},
      {"http://login.example.com/device", false},
      {"http://127.0.0.1.example.com/device", false},
      {"http://128.0.0.1/device", false},
      {"ftp://login.example.com/device", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"login.example.com/device", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(openableVerificationURI(c.uri), c.openable) << c.uri;
}

// Googletest builds a new fixture for each test, so queued answers, recorded requests and the
// clock's time carry over between polls of one test but not from test to test.
class DevicePollTest : public ::testing::Test {
 protected:
  // Each call makes a new client on the same http_, clock_ and cache_, so the requests of all of
  // them are recorded in one place. The empty fifth value is the redirect URI, which the device
  // flow does not use.
  OAuth2Client client() {
    return OAuth2Client(
        {"kubectl", "secret", "https://idp/auth", "https://idp/token", "", {"openid", "email"}}, http_,
        clock_, cache_);
  }
  // The parameters take the interval first, but the struct holds the lifetime first. Both are
  // seconds, so swapping them would still compile.
  DeviceAuthorization authorization(seconds interval = seconds(5), seconds lifetime = seconds(600)) {
    return {"the-device-code", "ABCD", "https://idp/device", "", lifetime, interval};
  }
  // Queues one 400 answer. The arguments are pasted into the JSON unescaped, so a quote or
  // backslash in them would spoil the body.
  FakeHttpClient& refuse(const std::string& error, const std::string& description = "") {
    std::string body = R"({"error":")" + error + "\"";
    if (!description.empty()) body += R"(,"error_description":")" + description + "\"";
    return http_.answer(400, body + "}");
  }
  // Polling does not check the ID token, so the made-up "h.p.s" is enough to see that it is passed
  // through.
  FakeHttpClient& grant() {
    return http_.answer(200,
                        R"({"access_token":"at","id_token":"h.p.s","refresh_token":"rt","expires_in":60})");
  }

  FakeHttpClient http_;
  AuthStyleCache cache_;
  FixedClock clock_{std::chrono::system_clock::time_point(seconds(1'700'000'000))};
  ClockSleeper sleeper_{clock_};
};

TEST_F(DevicePollTest, WaitsWhilePendingAndSlowsDownWhenAsked) {
  // A wait comes before every poll, the first included, so there is one wait more than there are
  // refusals. Starting from 3 seconds, pending keeps 3, slow_down raises it to 8, pending keeps 8
  // and the next slow_down makes 13: waits of 3, 3, 8, 8, 13. From 55, the first slow_down gives
  // 60 and the second is held there.
  const struct Case {
    const char* name;
    std::vector<std::string> refusals;  // before the grant
    seconds interval;
    std::vector<std::int64_t> waits;
  } cases[] = {
      {"granted at once", {}, seconds(5), {5}},
      {"pending twice", {"authorization_pending", "authorization_pending"}, seconds(5), {5, 5, 5}},
      {"slow_down adds five seconds for good",
       {"authorization_pending", "slow_down", "authorization_pending", "slow_down"},
       seconds(3),
       {3, 3, 8, 8, 13}},
      {"never beyond a minute", {"slow_down", "slow_down"}, seconds(55), {55, 60, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The records pile up in the shared fixture, so they are emptied for each case; the clock is
    // not set back and runs on.
    http_.requests.clear();
    sleeper_.waits.clear();
    for (const std::string& refusal : c.refusals) refuse(refusal);
    grant();
    // An hour of lifetime keeps expiry out of these cases, the longest of which waits 55 + 60 + 60
    // = 175 seconds.
    auto token = pollDeviceToken(client(), authorization(c.interval, seconds(3600)), clock_, sleeper_);
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(token->extra("id_token"), "h.p.s");
    EXPECT_EQ(sleeper_.waits, c.waits);
    ASSERT_EQ(http_.requests.size(), c.refusals.size() + 1);
    // A form field maps to a list of values, so comparing with a list of one also shows that the
    // field was sent only once.
    const url::Values form = url::parseQuery(http_.requests.back().body).values;
    EXPECT_EQ(form.at("grant_type"),
              std::vector<std::string>{"urn:ietf:params:oauth:grant-type:device_code"});
    EXPECT_EQ(form.at("device_code"), std::vector<std::string>{"the-device-code"});
    EXPECT_EQ(http_.requests.back().url, "https://idp/token");
  }
}

TEST_F(DevicePollTest, EndsOnDenialExpiryAndOtherRefusals) {
  // The pending answer must keep the poll going and the denial must end it, which makes two
  // requests.
  refuse("authorization_pending");
  refuse("access_denied");
  auto denied = pollDeviceToken(client(), authorization(), clock_, sleeper_);
  ASSERT_FALSE(denied);
  // Denial and expiry are matched by error identity, not by text, so a caller can tell them apart.
  EXPECT_TRUE(isError(denied.error(), ErrDeviceAccessDenied()));
  EXPECT_EQ(http_.requests.size(), 2U);

  refuse("expired_token");
  auto expired = pollDeviceToken(client(), authorization(), clock_, sleeper_);
  ASSERT_FALSE(expired);
  EXPECT_TRUE(isError(expired.error(), ErrDeviceCodeExpired()));

  // A code with no special meaning for polling ends it as well, and the message quotes both the
  // code and the description.
  refuse("invalid_grant", "the device code was used already");
  auto refused = pollDeviceToken(client(), authorization(), clock_, sleeper_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "the identity provider refused the device code: invalid_grant: the device code was used already");

  // An HTML body holds no OAuth error code, so the failure surfaces as the client's own fetch
  // error, with the HTTP status in it.
  http_.answer(502, "<html>bad gateway</html>");
  auto broken = pollDeviceToken(client(), authorization(), clock_, sleeper_);
  ASSERT_FALSE(broken);
  EXPECT_NE(
      broken.error().message().find("unable to poll the token endpoint: oauth2: cannot fetch token: 502"),
      std::string::npos)
      << broken.error().message();
}

TEST_F(DevicePollTest, StopsPollingWhenTheCodesLifetimeRunsOut) {
  // More answers than the poll may use, so that the lifetime and not an empty queue sets the
  // number of requests.
  for (int i = 0; i < 10; ++i) refuse("authorization_pending");
  auto expired = pollDeviceToken(client(), authorization(seconds(5), seconds(12)), clock_, sleeper_);
  ASSERT_FALSE(expired);
  // The same error as for the server's expired_token, so callers need not care which side noticed
  // the expiry first.
  EXPECT_TRUE(isError(expired.error(), ErrDeviceCodeExpired()));
  // Polls at 5 s and 10 s; at 15 s the code is gone and nothing is asked.
  EXPECT_EQ(http_.requests.size(), 2U);
  // The last wait is made in full, although only 2 of the 12 seconds were left after the poll at
  // 10 s.
  EXPECT_EQ(sleeper_.waits, (std::vector<std::int64_t>{5, 5, 5}));
}

TEST_F(DevicePollTest, AuthorizationRequestCarriesClientAndScopesAndNamesRefusals) {
  http_.answer(200, R"({"device_code":"D","user_code":"U","verification_uri":"https://idp/device"})");
  auto authorized = client().authorizeDevice("https://idp/device/auth");
  ASSERT_TRUE(authorized) << authorized.error().message();
  EXPECT_EQ(authorized->userCode, "U");
  ASSERT_EQ(http_.requests.size(), 1U);
  EXPECT_EQ(http_.requests[0].url, "https://idp/device/auth");
  EXPECT_EQ(http_.requests[0].method, "POST");
  EXPECT_TRUE(http_.requests[0].headers.get("Authorization").value_or("").starts_with("Basic "));
  // The scopes travel as one value separated by spaces, not as a repeated field.
  EXPECT_EQ(url::parseQuery(http_.requests[0].body).values.at("scope"),
            std::vector<std::string>{"openid email"});

  http_.answer(400, R"({"error":"unauthorized_client","error_description":"no device grant for you"})");
  auto refused = client().authorizeDevice("https://idp/device/auth");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "device authorization refused: unauthorized_client: no device grant for you");

  // A status of 200 is not enough: the body goes through the same checks as in
  // parseDeviceAuthorization and fails with the same prefix.
  http_.answer(200, R"({"user_code":"U","verification_uri":"https://idp/device"})");
  auto malformed = client().authorizeDevice("https://idp/device/auth");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().message(),
            "invalid device authorization answer: the answer has no \"device_code\"");
}

}  // namespace
}  // namespace orvane::oidc
