/*
 * Checks the small helpers behind the OIDC login: the random session values, the port and path
 * taken from a redirect URI, the extra query parameters and the list of scopes. Each helper is
 * called directly, mostly over a table of inputs, with no server or browser. Failures are compared
 * by message, as callers put their own text in front of it.
 */
#include "auth/oidc/login_helpers.hpp"

#include <gtest/gtest.h>

namespace orvane::auth::oidc {
namespace {

class FailingRandom final : public RandomSource {
 public:
  Result<std::string> bytes(std::size_t) override { return fail("entropy pool closed"); }
};

TEST(GenerateRandomString, Gives24UrlSafeCharactersEndingInPadding) {
  auto first = generateRandomString(secureRandom());
  auto second = generateRandomString(secureRandom());
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  for (const std::string& value : {*first, *second}) {
    SCOPED_TRACE(value);
    ASSERT_EQ(value.size(), 24U);
    // Sixteen bytes encode to this shape in base64: 15 bytes fill 20 characters, and the last byte
    // takes two more plus two padding signs.
    EXPECT_EQ(value.substr(22), "==");
    EXPECT_EQ(value.substr(0, 22).find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }
  FailingRandom failing;
  auto failed = generateRandomString(failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "failed to generate random number err:entropy pool closed");
}

TEST(RedirectURI, GivesPortAndCallbackPath) {
  struct Case {
    std::string uri;
    std::string port;
    std::string path;
  };
  // A missing port gives 80, even for https. A missing path gives "/", and an escaped path comes
  // back decoded.
  const std::vector<Case> cases{
      {"http://localhost:8000/callback", "8000", "/callback"},
      {"http://localhost/callback", "80", "/callback"},
      {"https://login.example/cb", "80", "/cb"},
      {"http://127.0.0.1:18000", "18000", "/"},
      {"http://[::1]:9000/a%20b/", "9000", "/a b/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    // The text "error" matches no expected value, so a failed parse shows up as an ordinary
    // mismatch.
    EXPECT_EQ(parsePort(c.uri).value_or("error"), c.port);
    EXPECT_EQ(parseSubPath(c.uri).value_or("error"), c.path);
  }
  for (const std::string bad : {"http://local host:80/", "http://[::1/x"}) {
    SCOPED_TRACE(bad);
    auto port = parsePort(bad);
    auto path = parseSubPath(bad);
    ASSERT_FALSE(port);
    ASSERT_FALSE(path);
    EXPECT_EQ(port.error().message().rfind("failed to parse URL: parse ", 0), 0U) << port.error().message();
    EXPECT_EQ(path.error().message().rfind("failed to parse URL: parse ", 0), 0U);
  }
}

TEST(AddParamsToQuery, SetsPairsUntilTheFirstMalformedElement) {
  struct Case {
    std::string extra;
    url::Values expected;
  };
  const url::Values standard{{"prompt", {"login"}}, {"state", {"s"}}};
  // Elements apply from left to right and replace existing keys. For "prompt=consent,bad,foo=bar",
  // prompt is replaced, "bad" has no equals sign and ends the work, and foo is never set. A second
  // equals sign is malformed too, but an empty value is accepted.
  const std::vector<Case> cases{
      {"", standard},
      {"prompt=consent,bad,foo=bar", {{"prompt", {"consent"}}, {"state", {"s"}}}},
      {"a=1,b=2", {{"a", {"1"}}, {"b", {"2"}}, {"prompt", {"login"}}, {"state", {"s"}}}},
      {"a=1=2,b=2", standard},
      {"a=,b=2", {{"a", {""}}, {"b", {"2"}}, {"prompt", {"login"}}, {"state", {"s"}}}},
      {"a=1,", {{"a", {"1"}}, {"prompt", {"login"}}, {"state", {"s"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    url::Values query = standard;
    addParamsToQuery(query, c.extra);
    EXPECT_EQ(query, c.expected);
  }
}

TEST(RequestedScopes, StartWithOpenidAndKeepTheConfiguredOnes) {
  // Empty elements are dropped, while a repeated "openid" and a leading space are kept as
  // configured.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"", {"openid"}},
      {"email,profile", {"openid", "email", "profile"}},
      {",email,,openid", {"openid", "email", "openid"}},
      {" email", {"openid", " email"}},
  };
  for (const auto& [scopes, expected] : cases) {
    SCOPED_TRACE(scopes);
    EXPECT_EQ(requestedScopes(scopes), expected);
  }
}

}  // namespace
}  // namespace orvane::auth::oidc
