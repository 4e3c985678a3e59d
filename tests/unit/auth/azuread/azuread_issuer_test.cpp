#include "auth/azuread/azuread_issuer.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "support/https_test_server.hpp"
#include "support/tls_fixture.hpp"

namespace orvane::auth::azuread {
namespace {

TEST(AzureADDiscoveryURL, InsertsTheTenantVerbatim) {
  EXPECT_EQ(azureADDiscoveryURL(kAzureADAuthorityOrigin, "mytenant"),
            "https://login.microsoftonline.com/mytenant/v2.0/.well-known/openid-configuration");
  EXPECT_EQ(azureADDiscoveryURL("https://authority.test", "a b%2F"),
            "https://authority.test/a b%2F/v2.0/.well-known/openid-configuration");
}

// An HTTPS server standing in for the authority, trusted through its own CA.
class AzureADIssuerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.routes().Get(R"(/(.*)/v2\.0/\.well-known/openid-configuration)",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           {
                             const std::lock_guard lock(mutex_);
                             paths_.push_back(req.path);
                           }
                           res.status = status_;
                           res.set_content(body_, "application/json");
                         });
    server_.start();
    origin_ = server_.url("");
  }

  testing::TestCertificateAuthority authority_;
  testing::HttpsTestServer server_{authority_.issue({"127.0.0.1"})};
  std::unique_ptr<http::Client> client_ =
      http::makeClient({.trust = http::TrustMode::caBundleOnly, .caBundlePem = authority_.certPem()});
  std::string origin_;
  std::mutex mutex_;
  std::vector<std::string> paths_;
  int status_ = 200;
  std::string body_;
};

TEST_F(AzureADIssuerTest, ReadsTheIssuerOfTheTenant) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"issuer":"https://login.example/1234/v2.0","token_endpoint":"x"})",
       "https://login.example/1234/v2.0"},
      {R"({"issuer":""})", ""},
  };
  for (const auto& [body, issuer] : cases) {
    SCOPED_TRACE(body);
    body_ = body;
    auto found = AzureADIssuerURI("mytenant", origin_, *client_);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(*found, issuer);
  }
  EXPECT_EQ(paths_.back(), "/mytenant/v2.0/.well-known/openid-configuration");
}

TEST_F(AzureADIssuerTest, ReportsEachWayTheDiscoveryFails) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases{
      {"not found", 404, "{}",
       "received an unexpected 404 status while fetching discovery document of Azure AD"},
      {"no issuer", 200, R"({"token_endpoint":"x"})",
       "could not find issuer URI in discovery document of Azure AD"},
      {"number", 200, R"({"issuer":42})",
       "failed to parse issuer URI of Azure AD: got a number value, want a string"},
      {"boolean", 200, R"({"issuer":true})",
       "failed to parse issuer URI of Azure AD: got a boolean value, want a string"},
      {"array", 200, R"({"issuer":["a"]})",
       "failed to parse issuer URI of Azure AD: got a array value, want a string"},
      {"object", 200, R"({"issuer":{}})",
       "failed to parse issuer URI of Azure AD: got a object value, want a string"},
      {"null", 200, R"({"issuer":null})",
       "failed to parse issuer URI of Azure AD: got a null value, want a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status_ = c.status;
    body_ = c.body;
    auto found = AzureADIssuerURI("mytenant", origin_, *client_);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), c.error);
  }

  status_ = 200;
  body_ = "<html>";
  auto notJson = AzureADIssuerURI("mytenant", origin_, *client_);
  ASSERT_FALSE(notJson);
  EXPECT_EQ(
      notJson.error().message().rfind("failed to unmarshall response of discovery URI of Azure AD: ", 0), 0U);
}

TEST_F(AzureADIssuerTest, ReportsRequestAndTransportFailures) {
  auto badTenant = AzureADIssuerURI("my\ntenant", origin_, *client_);
  ASSERT_FALSE(badTenant);
  EXPECT_EQ(badTenant.error().message().rfind("failed to create request to discovery path of Azure AD: ", 0),
            0U);

  // A client that trusts another authority only.
  auto untrusted = http::makeClient(
      {.trust = http::TrustMode::caBundleOnly, .caBundlePem = testing::TestCertificateAuthority().certPem()});
  auto transport = AzureADIssuerURI("mytenant", origin_, *untrusted);
  ASSERT_FALSE(transport);
  EXPECT_EQ(transport.error().message().rfind("failed to get discovery document: ", 0), 0U);
}

}  // namespace
}  // namespace orvane::auth::azuread
