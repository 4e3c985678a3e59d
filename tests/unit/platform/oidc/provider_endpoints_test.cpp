// Discovery and the remote key set against a local HTTP server.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/oidc/discovery.hpp"
#include "support/https_test_server.hpp"
#include "unit/platform/oidc/test_signer.hpp"

namespace orvane::oidc {
namespace {

using nlohmann::json;

// Takes the document by value, so the caller's copy keeps its issuer and one good document can
// serve for several cases.
std::string withIssuer(json document, const std::string& issuer) {
  document["issuer"] = issuer;
  return document.dump();
}

// The route handlers read the status and body fields when a request arrives. A test therefore
// changes the next answer by assigning to those fields and need not register a route again.
class ProviderEndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.routes().Get("/tenant/.well-known/openid-configuration",
                         [this](const httplib::Request&, httplib::Response& res) {
                           res.status = discoveryStatus_;
                           res.set_content(discoveryBody_, "application/json");
                         });
    server_.routes().Get("/keys", [this](const httplib::Request&, httplib::Response& res) {
      ++keyFetches_;
      res.status = keysStatus_;
      res.set_content(keysBody_, "application/json");
    });
    server_.start();
    // The issuer and the endpoint URLs are made from the server's address after start(). The
    // handlers registered above see them because they capture the fixture, not the strings.
    issuer_ = server_.url("/tenant");
    discoveryBody_ = json{{"issuer", issuer_},
                          {"authorization_endpoint", issuer_ + "/auth"},
                          {"token_endpoint", issuer_ + "/token"},
                          {"jwks_uri", server_.url("/keys")},
                          {"id_token_signing_alg_values_supported", {"RS256", "ES256"}}}
                         .dump();
  }

  testing::HttpsTestServer server_;
  std::unique_ptr<http::Client> client_ = http::makeClient({});
  std::string issuer_;
  int discoveryStatus_ = 200;
  std::string discoveryBody_;
  // Atomic because the HTTP library runs handlers on threads of its own while the test reads the
  // count.
  std::atomic<int> keyFetches_{0};
  int keysStatus_ = 200;
  std::string keysBody_;
};

TEST_F(ProviderEndpointsTest, DiscoversTheEndpointsOfTheIssuer) {
  // Both spellings must reach the one registered route. Appending the well-known path to the
  // issuer as it stands would give "/tenant//.well-known/..." for the second, so the final slash
  // has to go from the request but stay in the reported issuer.
  for (const std::string& issuer : {issuer_, issuer_ + "/"}) {
    SCOPED_TRACE(issuer);
    // The served issuer needs the slash too, since issuers are compared exactly and a difference
    // of one slash is refused.
    if (issuer.back() == '/') discoveryBody_ = withIssuer(json::parse(discoveryBody_), issuer);
    auto metadata = discover(*client_, issuer);
    ASSERT_TRUE(metadata) << metadata.error().message();
    EXPECT_EQ(metadata->issuer, issuer);
    EXPECT_EQ(metadata->authorizationEndpoint, issuer_ + "/auth");
    EXPECT_EQ(metadata->tokenEndpoint, issuer_ + "/token");
    EXPECT_EQ(metadata->jwksUri, server_.url("/keys"));
    EXPECT_EQ(metadata->idTokenSigningAlgsSupported, (std::vector<std::string>{"RS256", "ES256"}));
  }
}

TEST_F(ProviderEndpointsTest, RefusesBadDiscoveryAnswers) {
  const json good = json::parse(discoveryBody_);
  // One answer of the server and a fragment of the message that discover() must give for it.
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases{
      {"issuer of another provider", 200, withIssuer(good, issuer_ + "/other"),
       "issuer did not match the issuer returned by provider, expected \"" + issuer_ + "\" got \"" + issuer_ +
           "/other\""},
      {"issuer differing by a slash", 200, withIssuer(good, issuer_ + "/"), "issuer did not match"},
      {"not found", 404, "no such tenant", "404 Not Found: no such tenant"},
      {"not JSON", 200, "<html>", "failed to decode provider discovery object"},
      {"no token endpoint", 200,
       [&] {
         // Only the token endpoint is taken out. The issuer still matches, so the refusal can't
         // come from the issuer check.
         json j = good;
         j.erase("token_endpoint");
         return j.dump();
       }(),
       "no \"token_endpoint\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Status and body are both set for each case, so nothing is left over from the case before.
    discoveryStatus_ = c.status;
    discoveryBody_ = c.body;
    auto metadata = discover(*client_, issuer_);
    ASSERT_FALSE(metadata);
    EXPECT_NE(metadata.error().message().find(c.error), std::string::npos) << metadata.error().message();
  }
}

TEST_F(ProviderEndpointsTest, KeySetIsFetchedOnceAndAgainOnRefresh) {
  const testing::TestSigningKey rsa = testing::TestSigningKey::rsa("rsa-1");
  // The same RSA key under another "kid" and with "use" set to "enc": the key type is supported,
  // so only its use can be the ground for leaving it out.
  json encryptionKey = rsa.publicJwk();
  encryptionKey["kid"] = "enc-1";
  encryptionKey["use"] = "enc";
  keysBody_ = json{{"keys",
                    {rsa.publicJwk(),
                     encryptionKey,
                     {{"kty", "oct"}, {"k", "c2VjcmV0"}, {"kid", "hmac"}},
                     {{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", "AA"}}}}}
                  .dump();
  auto provider = newProvider(*client_, issuer_);
  ASSERT_TRUE(provider) << provider.error().message();

  // Reading the keys twice must cost one request in total. The count does not tell whether
  // newProvider() or the first keys() made it.
  for (int i = 0; i < 2; ++i) {
    auto keys = provider->keys->keys();
    ASSERT_TRUE(keys) << keys.error().message();
    ASSERT_EQ(keys->size(), 1U) << "only the RSA signing key is kept";
    EXPECT_EQ(keys->front().keyId(), "rsa-1");
  }
  EXPECT_EQ(keyFetches_, 1);
  // An explicit refresh asks the server again even though keys are already held, which takes the
  // count from 1 to 2.
  ASSERT_TRUE(provider->keys->refresh());
  EXPECT_EQ(keyFetches_, 2);

  // From here the server fails. refresh() has to report the status line and the body, and the key
  // set must still answer from what it fetched earlier.
  keysStatus_ = 500;
  keysBody_ = "broken";
  auto failed = provider->keys->refresh();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("500 Internal Server Error: broken"), std::string::npos)
      << failed.error().message();
  auto kept = provider->keys->keys();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 1U) << "a failed fetch keeps the keys known before";
}

}  // namespace
}  // namespace orvane::oidc
