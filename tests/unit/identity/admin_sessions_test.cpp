/*
 * Checks listing and revoking user sessions as an administrator against a fake HTTP client that
 * hands out queued answers and records the requests. Both calls take two steps: the login token is
 * exchanged for a service token, which then authorizes the actual request. A failure in either
 * step ends the call with an error that wraps one of three distinguished kinds.
 */
#include "identity/admin_sessions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "identity/identity_errors.hpp"
#include "unit/identity/fake_http_client.hpp"

namespace orvane::identity {
namespace {

using test_support::FakeHttpClient;

// Answers the exchange, the first request of a call. Its access_token has to come back as the
// bearer token of the second request.
const char* kServiceToken = R"({"access_token":"service-token","expires_in":60})";

TEST(ListUserSessions, ExchangesTheLoginTokenForTheServiceAndPostsThePage) {
  struct Case {
    std::string loginURI;
    std::string listURL;
  };
  // The second login URI has a path and a query. The path stays in front of the endpoint and the
  // query is left off, although the audience below still carries the whole URI.
  const std::vector<Case> cases{
      {"https://qen.example", "https://qen.example/v1/admin/sessions:list"},
      {"https://qen.example/qen?x=1", "https://qen.example/qen/v1/admin/sessions:list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loginURI);
    FakeHttpClient client;
    client.answer(200, kServiceToken)
        .answer(200,
                R"({"sessions":[{"user_id":"alice","identity_provider":"okta",)"
                R"("creation_date":"2026-03-01T10:00:00Z","last_active_at":"2026-03-01T11:00:00+01:00"}],)"
                R"("next_page_token":"p2"})");
    const url::URL login = *url::parseRequestURI(c.loginURI);
    auto page = listUserSessions(client, login, {"admin login token", 2, ""});
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_EQ(page->Sessions.size(), 1U);
    EXPECT_EQ(page->Sessions[0].UserID, "alice");
    EXPECT_EQ(page->Sessions[0].IdentityProvider, "okta");
    // 11:00 at +01:00 is 10:00 UTC, equal to the creation date, so a difference of zero shows that
    // the offset is applied.
    EXPECT_EQ(page->Sessions[0].LastActiveAt - page->Sessions[0].CreationDate, std::chrono::seconds(0));
    EXPECT_EQ(page->NextPageToken, "p2");

    ASSERT_EQ(client.requests.size(), 2U);
    // The closing "&" makes sure that the audience ends with the escaped URI and has nothing
    // appended.
    EXPECT_TRUE(client.requests[0].body.starts_with("audience=" + url::queryEscape(c.loginURI) + "&"))
        << client.requests[0].body;
    EXPECT_NE(client.requests[0].body.find("&subject_token=admin+login+token&"), std::string::npos);
    EXPECT_EQ(client.requests[1].url, c.listURL);
    EXPECT_EQ(client.requests[1].body, R"({"page_size":2,"page_token":""})");
    EXPECT_EQ(client.requests[1].headers.get("Authorization"), "Bearer service-token");
  }
}

TEST(AdminSessions, FailuresWrapExactlyOneDistinguishedError) {
  struct Case {
    std::string name;
    bool list;
    std::vector<std::pair<int, std::string>> answers;
    std::string message;
    const Error* kind;
  };
  // A 401 or 403 counts as a denied request. Another error status, or a 200 whose body cannot be
  // decoded, counts as an internal error.
  const std::vector<Case> cases{
      {"list refused with 401",
       true,
       {{200, kServiceToken}, {401, R"({"code":16})"}},
       "status code: 401: request was denied",
       &ErrRequestWasDenied()},
      {"revoke refused with 403",
       false,
       {{200, kServiceToken}, {403, ""}},
       "status code: 403: request was denied",
       &ErrRequestWasDenied()},
      {"list answered 502",
       true,
       {{200, kServiceToken}, {502, "bad gateway"}},
       "status code: 502: internal error",
       &ErrInternal()},
      {"exchange refused before the list",
       true,
       {{400, R"({"error":"invalid_grant","error_description":"login token revoked"})"}},
       "token exchange failed: token exchange failed, server responded with 400 Bad Request Error: "
       "invalid_grant: "
       "login token revoked",
       &ErrTokenExchangeFailed()},
      {"list page of the wrong shape",
       true,
       {{200, kServiceToken}, {200, R"({"sessions":{}})"}},
       "json: cannot unmarshal object into Go struct field AdminInitiatedListSessionsResponse.sessions of "
       "type "
       "[]Session: internal error",
       &ErrInternal()},
      {"revoke answer not JSON",
       false,
       {{200, kServiceToken}, {200, "ok"}},
       "invalid character 'o' looking for beginning of value: internal error",
       &ErrInternal()},
  };
  const std::vector<const Error*> kinds{&ErrRequestWasDenied(), &ErrInternal(), &ErrTokenExchangeFailed()};
  const url::URL login = *url::parseRequestURI("https://qen.example");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpClient client;
    // Queues exactly the answers the case should use up. The refused exchange has one, so the
    // request count at the end proves that no list request followed.
    for (const auto& [status, body] : c.answers) client.answer(status, body);
    // Both calls are reduced to one result type. It starts as success, so a call that succeeds
    // against expectation fails the assertion below.
    Result<void> outcome = ok();
    if (c.list) {
      auto page = listUserSessions(client, login, {"login", 10, ""});
      if (!page) outcome = std::unexpected(page.error());
    } else {
      auto revoked = revokeUserSessions(client, login, {"bob", "login"});
      if (!revoked) outcome = std::unexpected(revoked.error());
    }
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), c.message);
    // Tests all three kinds in each case, so an error that wraps a second kind fails too. The
    // kinds are compared by address, which relies on each accessor returning the same object every
    // time.
    for (const Error* kind : kinds)
      EXPECT_EQ(isError(outcome.error(), *kind), kind == c.kind) << kind->message();
    EXPECT_EQ(client.requests.size(), c.answers.size());
  }
}

TEST(RevokeUserSessions, SendsTheUserAndReturnsTheCount) {
  FakeHttpClient client;
  client.answer(200, kServiceToken).answer(200, R"({"num_sessions_affected":3})");
  auto revoked =
      revokeUserSessions(client, *url::parseRequestURI("https://qen.example/a/"), {"bob", "login"});
  ASSERT_TRUE(revoked) << revoked.error().message();
  EXPECT_EQ(revoked->NumSessionsAffected, 3);
  ASSERT_EQ(client.requests.size(), 2U);
  EXPECT_EQ(client.requests[1].url, "https://qen.example/a/v1/admin/sessions:revoke");
  EXPECT_EQ(client.requests[1].body, R"({"user":"bob"})");
}

}  // namespace
}  // namespace orvane::identity
