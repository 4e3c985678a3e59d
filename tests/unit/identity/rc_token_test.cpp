/*
 * Drives deferRCToken and undeferRCToken against a FakeHttpClient that records each request and
 * returns a prepared answer. The tests pin the exact JSON text that is sent, when an Authorization
 * header goes with it, and how an HTTP refusal, an unreadable body or a failed connection becomes
 * an error. An answer has to be queued before the call, and the recorded request is inspected
 * after it.
 */
#include "identity/rc_token.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "identity/identity_errors.hpp"
#include "unit/identity/fake_http_client.hpp"

namespace orvane::identity {
namespace {

using namespace std::chrono_literals;
using test_support::FakeHttpClient;

const url::URL kLoginURI = *url::parseRequestURI("https://qen.example:8443");

TEST(DeferRCToken, SendsTheBodyInOrderWithWholeSecondsAndTheBearerOnlyWhenGiven) {
  struct Case {
    std::string name;
    DeferRCTokenFlowParams params;
    std::string body;
    std::optional<std::string> authorization;
  };
  // The TTL is cut down to whole seconds, not rounded: 90700 ms is sent as 90, not 91. Absent
  // delegates become null, while a delegate with an empty key list stays as []. Account names come
  // out sorted, alpha before zeta, but the keys inside a list keep the caller's order, so "b","a"
  // must not be sorted.
  const std::vector<Case> cases{
      {"no delegates, no service-account token",
       {"rc", "", std::nullopt, std::chrono::milliseconds(90700), false},
       R"({"allow_cap_ttl":false,"delegated_kubernetes_service_accounts":null,"rc_token":"rc","ttl_seconds":90})",
       std::nullopt},
      {"delegates with keys in order",
       {"rc", "sa", std::map<std::string, std::vector<std::string>>{{"zeta", {"b", "a"}}, {"alpha", {}}}, 59s,
        true},
       R"({"allow_cap_ttl":true,"delegated_kubernetes_service_accounts":{"alpha":[],"zeta":["b","a"]},)"
       R"("rc_token":"rc","ttl_seconds":59})",
       "Bearer sa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpClient client;
    client.answer(200, R"({"deferred_rc_token":"deferred"})");
    auto answer = deferRCToken(client, kLoginURI, c.params);
    // The streamed text is evaluated only when the assertion fails, so error() is never called on
    // a successful answer.
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->DeferredRCToken, "deferred");
    ASSERT_EQ(client.requests.size(), 1U);
    EXPECT_EQ(client.requests[0].url, "https://qen.example:8443/v1/token/rc:defer");
    EXPECT_EQ(client.requests[0].headers.get("Content-Type"), "application/json");
    EXPECT_EQ(client.requests[0].body, c.body);
    // Compares optionals, so the first case demands that the header is absent, not merely empty.
    EXPECT_EQ(client.requests[0].headers.get("Authorization"), c.authorization);
  }
}

TEST(RCTokens, FailuresCarryDeniedForRefusalsAndInternalForTheRest) {
  struct Case {
    std::string name;
    bool defer;
    int status;
    std::string body;
    std::string message;
    bool denied;
  };
  // Both 401 and 403 count as denied; 404 and 500 count as internal. The server's message is
  // quoted again in the error, so its inner quotes reappear escaped, and a body that is not JSON
  // is shown with its line break written as \n.
  const std::vector<Case> cases{
      {"defer 403 with code and message", true, 403, R"({"code":7,"message":"not \"yours\""})",
       R"(server responded with error: code=7, message="not \"yours\"": request was denied)", true},
      {"undefer 401", false, 401, R"({"code":16,"message":"who"})",
       R"(server responded with error: code=16, message="who": request was denied)", true},
      {"undefer 404", false, 404, R"({"code":5,"message":"gone"})",
       R"(server responded with error: code=5, message="gone": internal error)", false},
      {"undefer 500 not JSON", false, 500, "upstream failed\n",
       R"(unable to parse server's response "upstream failed\n": invalid character 'u' looking for beginning of )"
       R"(value: internal error)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpClient client;
    client.answer(c.status, c.body);
    // The two calls are folded into one result so that the checks below serve both. If a call
    // succeeded, outcome would stay ok and ASSERT_FALSE would stop the test.
    Result<void> outcome = ok();
    if (c.defer) {
      auto answer = deferRCToken(client, kLoginURI, {"rc", "sa", std::nullopt, 60s, false});
      if (!answer) outcome = std::unexpected(answer.error());
    } else {
      auto answer = undeferRCToken(client, kLoginURI, {"deferred", ""});
      if (!answer) outcome = std::unexpected(answer.error());
      EXPECT_EQ(client.requests[0].body, R"({"deferred_rc_token":"deferred"})");
      EXPECT_FALSE(client.requests[0].headers.get("Authorization"));
    }
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), c.message);
    // Each failure must match exactly one of the two error kinds, hence the negated flag in the
    // second check.
    EXPECT_EQ(isError(outcome.error(), ErrRequestWasDenied()), c.denied);
    EXPECT_EQ(isError(outcome.error(), ErrInternal()), !c.denied);
  }
}

TEST(RCTokens, UnreachableServerIsInternal) {
  FakeHttpClient client;
  client.noAnswer(Error("connection refused"));
  auto answer = undeferRCToken(client, kLoginURI, {"deferred", "sa"});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "unable to reach server: connection refused: internal error");
  EXPECT_TRUE(isError(answer.error(), ErrInternal()));
}

}  // namespace
}  // namespace orvane::identity
