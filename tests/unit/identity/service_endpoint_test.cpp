/*
 * Checks serviceEndpoint, which appends an endpoint path to the path of a login URI and keeps only
 * the scheme, host and port around it. Each case parses a login URI, joins one endpoint constant
 * to it and compares the complete URL text.
 */
#include "identity/service_endpoint.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::identity {
namespace {

TEST(ServiceEndpoint, JoinsTheLoginPathAndKeepsOnlySchemeAndHost) {
  struct Case {
    std::string name;
    std::string loginURI;
    std::string_view endpoint;
    std::string url;
  };
  // Exactly one slash must stand at the joint, whichever side brings one. In "/a/./b/../c//" the
  // dot goes, b is cancelled by the dot-dot and the trailing slashes collapse, leaving /a/c before
  // the endpoint. Dot-dot segments beyond the root are dropped.
  const std::vector<Case> cases{
      {"no path", "https://qen.example:8443", kTokenExchangeEndpoint,
       "https://qen.example:8443/sts/v1/token"},
      {"two segments and a trailing slash", "https://qen.example/a/b/", kTokenExchangeEndpoint,
       "https://qen.example/a/b/sts/v1/token"},
      {"query, fragment and user information dropped", "https://bob:pw@qen.example/a?tenant=1#top",
       kRevocationEndpoint, "https://qen.example/a/oauth/v1alpha1/revoke"},
      {"one segment, admin path without a leading slash", "https://qen.example/qen", kListSessionsEndpoint,
       "https://qen.example/qen/v1/admin/sessions:list"},
      {"no path, admin path without a leading slash", "https://qen.example", kRevokeSessionsEndpoint,
       "https://qen.example/v1/admin/sessions:revoke"},
      {"root path", "https://qen.example/", kListSessionsEndpoint,
       "https://qen.example/v1/admin/sessions:list"},
      {"one segment with a trailing slash", "https://qen.example/qen/", kDeferRCTokenEndpoint,
       "https://qen.example/qen/v1/token/rc:defer"},
      {"dot segments cleaned", "https://qen.example/a/./b/../c//", kUndeferRCTokenEndpoint,
       "https://qen.example/a/c/v1/token/rc:undefer"},
      {"dot-dot above the root", "https://qen.example/a/../..", kTokenExchangeEndpoint,
       "https://qen.example/sts/v1/token"},
      {"escaped path kept escaped", "https://qen.example/my%20qen", kTokenExchangeEndpoint,
       "https://qen.example/my%20qen/sts/v1/token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto login = url::parseRequestURI(c.loginURI);
    ASSERT_TRUE(login) << login.error().message();
    // Comparing text rather than parsed parts shows the escaping: %20 must become neither a bare
    // space nor %2520.
    EXPECT_EQ(serviceEndpoint(*login, c.endpoint).toString(), c.url);
  }
}

}  // namespace
}  // namespace orvane::identity
