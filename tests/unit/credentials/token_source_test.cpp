// The token source over a provider on loopback: discovery, the held token,
// the refresh grant and its client authentication.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "credentials/token_engine.hpp"
#include "platform/url.hpp"
#include "support/https_test_server.hpp"
#include "unit/credentials/token_test_support.hpp"

namespace orvane::credentials {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using testing::idTokenExpiringIn;
using testing::kNow;

// A provider with a discovery document and a token endpoint that answers the
// refresh grant for one client, optionally refusing HTTP Basic.
class FakeProvider {
 public:
  explicit FakeProvider(bool acceptBasic) : acceptBasic_(acceptBasic) {
    // The handlers build their URLs on each request, because the server has not been started while
    // this constructor registers them.
    server_.routes().Get("/.well-known/openid-configuration",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           ++discoveries_;
                           noteConnection(req);
                           const nlohmann::json document = {{"issuer", issuer()},
                                                            {"authorization_endpoint", server_.url("/auth")},
                                                            {"token_endpoint", server_.url("/token")},
                                                            {"jwks_uri", server_.url("/keys")}};
                           res.set_content(document.dump(), "application/json");
                         });
    server_.routes().Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      // This has to come before the lock below: noteConnection takes the same mutex, and
      // std::mutex must not be locked twice by one thread.
      noteConnection(req);
      const std::lock_guard lock(mutex_);
      const std::string authorization = req.get_header_value("Authorization");
      // HTTP Basic for an OAuth client percent-encodes the id and the secret before joining them
      // with a colon, so "s:cret" travels as "s%3Acret". The form check below expects the plain
      // value, since httplib has already decoded the parameters.
      const bool basicOk = authorization == "Basic " + base64::encode("kubectl:s%3Acret");
      const bool formOk =
          req.get_param_value("client_id") == "kubectl" && req.get_param_value("client_secret") == "s:cret";
      // The attempt is recorded before it is judged, so refused tries show up in authorizations()
      // too.
      authorizations_.push_back(authorization.empty() ? "form" : "basic");
      if (!((acceptBasic_ && basicOk) || formOk) || req.get_param_value("grant_type") != "refresh_token") {
        res.status = 401;
        res.set_content(R"({"error":"invalid_client"})", "application/json");
        return;
      }
      // Reached only by accepted requests, so this list can be shorter than the one of
      // authorizations.
      refreshTokensSeen_.push_back(req.get_param_value("refresh_token"));
      // The answer leaves out refresh_token on purpose for the tests: the source then has to carry
      // on with the one it holds.
      const nlohmann::json answer = {{"access_token", "access-2"},
                                     {"token_type", "Bearer"},
                                     {"expires_in", 300},
                                     {"id_token", idTokenExpiringIn(minutes(60), "alice-2")}};
      res.set_content(answer.dump(), "application/json");
    });
    // The server would end a connection after five requests or five idle seconds.
    server_.routes().set_keep_alive_max_count(100);
    server_.routes().set_keep_alive_timeout(300);
    // Routes and keep-alive limits are all in place before the first connection can arrive.
    server_.start();
  }

  std::string issuer() const { return server_.url(""); }
  int discoveries() const { return discoveries_; }
  // The list is returned by value under the lock, because a server thread may append to it while
  // the test reads.
  std::vector<std::string> authorizations() const {
    const std::lock_guard lock(mutex_);
    return authorizations_;
  }
  std::vector<std::string> refreshTokensSeen() const {
    const std::lock_guard lock(mutex_);
    return refreshTokensSeen_;
  }
  // How many connections the requests so far came on (each has a port of its own).
  std::size_t connections() const {
    const std::lock_guard lock(mutex_);
    return clientPorts_.size();
  }

 private:
  void noteConnection(const httplib::Request& req) {
    const std::lock_guard lock(mutex_);
    // A set keeps one entry per port, so further requests on a kept-alive connection do not raise
    // the count.
    clientPorts_.insert(req.remote_port);
  }

  bool acceptBasic_;
  // Atomic because the discovery handler increments it without holding the mutex.
  std::atomic<int> discoveries_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> authorizations_;
  std::vector<std::string> refreshTokensSeen_;
  std::set<int> clientPorts_;
  // Declared last so that it is destroyed first, while the mutex and the records used by its
  // handlers still exist.
  orvane::testing::HttpsTestServer server_;
};

// The colon in the secret makes the Basic header depend on correct escaping. An empty accessToken
// stands for settings that hold none.
tokenOIDCConfig settingsFor(const std::string& issuer, const std::string& accessToken) {
  tokenOIDCConfig config = testing::aliceSettings(idTokenExpiringIn(seconds(30)), issuer, "s:cret");
  config.accessToken = accessToken;
  return config;
}

TEST(TokenSource, HandsOutTheHeldTokenWhileGood) {
  FakeProvider provider(true);
  const auto client = http::makeClient({});
  FixedClock clock{std::chrono::system_clock::time_point(kNow)};
  oidc::AuthStyleCache styles;
  const auto config = settingsFor(provider.issuer(), "access-1");

  // Exactly ten seconds remain, which is still enough for the held token to be handed out; the
  // boundary itself does not trigger a refresh.
  auto source = createTokenSource(*client, clock, styles, kNow + seconds(10), config);
  ASSERT_TRUE(source.has_value()) << source.error().message();
  auto token = (*source)->token();
  ASSERT_TRUE(token.has_value()) << token.error().message();
  EXPECT_EQ(token->accessToken, "access-1");
  EXPECT_EQ(token->extra("id_token"), config.idToken);
  EXPECT_EQ(provider.discoveries(), 1);
  // The token endpoint was not contacted, although discovery had already been done.
  EXPECT_TRUE(provider.authorizations().empty());

  // Within ten seconds of the held expiry the source refreshes.
  clock.advance(seconds(1));
  // Nine seconds remain now, so the same source asks the provider, whose answer carries
  // "access-2".
  token = (*source)->token();
  ASSERT_TRUE(token.has_value()) << token.error().message();
  EXPECT_EQ(token->accessToken, "access-2");
}

TEST(TokenSource, RefreshesWithBasicOrFormAndKeepsTheRefreshToken) {
  struct Case {
    std::string name;
    bool acceptBasic;
    std::vector<std::string> wantAuthorizations;
  };
  // Basic is tried first. When it is refused, the same token() call repeats the request with the
  // form, and the second call goes straight to the form: "basic", "form", then "form".
  const std::vector<Case> cases = {
      {"provider takes HTTP Basic", true, {"basic", "basic"}},
      {"provider wants the form", false, {"basic", "form", "form"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProvider provider(c.acceptBasic);
    const auto client = http::makeClient({});
    FixedClock clock{std::chrono::system_clock::time_point(kNow)};
    // The cache is shared by both calls below, which is how the second one knows the style that
    // worked. It is new for each case, so nothing learned from one provider reaches the next.
    oidc::AuthStyleCache styles;
    // Two calls, as two refreshes of one process: the way that worked is kept.
    for (int call = 0; call < 2; ++call) {
      // The held expiry is already 30 seconds past, so each call has to refresh.
      auto source =
          createTokenSource(*client, clock, styles, kNow - seconds(30), settingsFor(provider.issuer(), ""));
      ASSERT_TRUE(source.has_value()) << source.error().message();
      auto token = (*source)->token();
      ASSERT_TRUE(token.has_value()) << token.error().message();
      EXPECT_EQ(token->refreshToken, "refresh-1") << "the answer had no refresh token";
      EXPECT_TRUE(token->extra("id_token").is_string());
      // The answer's expires_in of 300 is counted from the fixed clock, which makes an exact
      // comparison possible.
      EXPECT_EQ(token->expiry, std::chrono::system_clock::time_point(kNow + seconds(300)));
    }
    EXPECT_EQ(provider.authorizations(), c.wantAuthorizations);
    // The refused Basic try is not in this list, so both cases expect two entries even though the
    // second sends three token requests.
    EXPECT_EQ(provider.refreshTokensSeen(), (std::vector<std::string>{"refresh-1", "refresh-1"}));
    // Discovery, a refused try and the refreshes of both calls: one connection.
    EXPECT_EQ(provider.connections(), 1U);
  }
}

TEST(TokenSource, DiscoveryFailureNamesTheIssuer) {
  FakeProvider provider(true);
  const auto client = http::makeClient({});
  oidc::AuthStyleCache styles;
  // The document names another issuer than the one asked for.
  const std::string asked = provider.issuer() + "/tenant";
  auto source = createTokenSource(*client, systemClock(), styles, kNow, settingsFor(asked, ""));
  // Discovery runs inside createTokenSource, so its failure appears here, before any token is
  // asked for.
  ASSERT_FALSE(source.has_value());
  const std::string want = format("error creating provider object for issuer %q: ", asked);
  // Only the prefix with the quoted issuer is fixed; the reason that follows it is left open.
  EXPECT_EQ(source.error().message().substr(0, want.size()), want);
}

}  // namespace
}  // namespace orvane::credentials
