// The whole login against a small issuer run by the test (discovery, keys,
// token endpoint) and a scripted browser that visits "/login" and then the
// callback with the query the case chooses.
#include "auth/oidc/main_oidc.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/base64.hpp"
#include "platform/crypto.hpp"
#include "platform/url.hpp"
#include "support/file_text.hpp"
#include "support/https_test_server.hpp"
#include "support/peer_process.hpp"
#include "support/test_environment.hpp"
#include "unit/platform/oidc/test_signer.hpp"

namespace orvane::auth::oidc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvane::testing::readFile;

// The page for a failed callback gives no reason. The specific cause is found only in the error
// that MainOIDC returns.
const char* const kGeneric =
    "Authentication unsuccessful. Please see terminal output or contact your cluster administrator.";

// What the scripted browser saw.
struct Visit {
  // Only the last visit goes on to the callback, so callbackStatus stays 0 in the earlier ones.
  int loginStatus = 0;
  std::string location;
  url::Values authQuery;
  int callbackStatus = 0;
  std::string callbackBody;
};

// A GET that does not follow redirects, as the browser's first hop.
Result<httplib::Response> get(const std::string& address) {
  TRY_ASSIGN(const url::URL target, url::parse(address));
  httplib::Client client(target.scheme + "://" + target.host);
  std::string path = target.escapedPath().empty() ? "/" : target.escapedPath();
  if (!target.rawQuery.empty()) path += "?" + target.rawQuery;
  httplib::Result answer = client.Get(path.c_str());
  // This covers only a request that got no response. An error status such as 400 is still an
  // answer and goes back to the caller.
  if (!answer) return fail("GET " + address + " failed");
  return *answer;
}

// Plays the user's part of the sign-in inside open(): it requests the login page, reads the
// provider address from the redirect, and sends the callback itself without contacting the
// authorization endpoint. The login's own server must therefore already be answering when open()
// is called, and the callback has been answered by the time it returns.
class ScriptedBrowser final : public Browser {
 public:
  // Builds the callback query from the authorization request's query.
  std::function<std::string(const url::Values&)> callbackQuery;
  // Another path of the callback server to send the provider's answer to.
  std::string callbackPath;
  // Extra requests to "/login" before the real visit.
  int extraLoginVisits = 0;
  Result<void> openResult = ok();
  std::vector<std::string> urlsOpened;
  std::vector<Visit> visits;

  // Only records what it was asked to open (a verification page).
  bool recordOnly = false;

  Result<void> open(const std::string& loginURL) override {
    urlsOpened.push_back(loginURL);
    // In the device login there is no local page to visit, so the address is noted and nothing is
    // requested.
    if (recordOnly) return openResult;
    // The bound is inclusive: with extraLoginVisits at 1 the loop runs twice, and the second visit
    // is the one that continues to the callback.
    for (int i = 0; i <= extraLoginVisits; ++i) {
      Visit visit;
      TRY_ASSIGN(const httplib::Response login, get(loginURL));
      visit.loginStatus = login.status;
      visit.location = login.get_header_value("Location");
      // A Location that does not parse leaves authQuery empty, which the tests then notice as
      // missing values.
      auto location = url::parse(visit.location);
      if (location) visit.authQuery = url::parseQuery(location->rawQuery).values;
      visits.push_back(visit);
    }
    // The reference stays valid because nothing is added to visits after this point.
    Visit& visit = visits.back();
    std::string redirect = visit.authQuery["redirect_uri"].empty() ? "" : visit.authQuery["redirect_uri"][0];
    if (!callbackPath.empty()) redirect = loginURL.substr(0, loginURL.rfind("/login")) + callbackPath;
    TRY_ASSIGN(const httplib::Response callback, get(redirect + "?" + callbackQuery(visit.authQuery)));
    visit.callbackStatus = callback.status;
    visit.callbackBody = callback.body;
    // The chosen result is returned only after the callback went through, so a test can report a
    // browser failure and still have the sign-in completed.
    return openResult;
  }
};

// An absent key and an empty value both give "", so a test that must prove absence has to use
// count() instead.
std::string first(const url::Values& values, const std::string& key) {
  const auto found = values.find(key);
  return found == values.end() || found->second.empty() ? "" : found->second.front();
}

// The query a provider sends back after a successful sign-in.
std::string goodAnswer(const url::Values& auth) {
  // Echoes the state of the authorization request, without which the login refuses the callback.
  return url::encodeQuery({{"code", {"the-code"}}, {"state", {first(auth, "state")}}});
}

// Runs an HTTPS issuer whose handlers read the fixture's fields when a request arrives. A test
// therefore shapes the provider by changing fields before it calls MainOIDC, and afterwards
// inspects the recorded forms, the browser's visits, the log and the kubeconfig.
class MainOIDCTest : public ::testing::Test {
 protected:
  // DeviceLoginTest inherits this pair, so each of the two suites creates its own key and frees it
  // at its end. The suites run one after the other, so the shared pointer is set again before it
  // is next used.
  static void SetUpTestSuite() { key_ = new testing::TestSigningKey(testing::TestSigningKey::rsa("rsa-1")); }
  static void TearDownTestSuite() { delete key_; }

  void SetUp() override {
    // The process id keeps test programs that run at the same time apart. Within one program the
    // directory is removed after each test, so no kubeconfig carries over.
    dir_ = fs::temp_directory_path() / ("orvane-main-oidc-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    kubeconfig_ = dir_ / "config";
    server_.routes().Get("/.well-known/openid-configuration",
                         [this](const httplib::Request&, httplib::Response& res) {
                           json document{{"issuer", discoveredIssuer_.empty() ? issuer_ : discoveredIssuer_},
                                         {"authorization_endpoint", issuer_ + "/authorize?tenant=t1"},
                                         {"token_endpoint", issuer_ + "/token"},
                                         {"jwks_uri", issuer_ + "/keys"}};
                           // The extra fields are merged last, so they can add to the document or
                           // replace one of the entries above.
                           document.update(discoveryExtra_);
                           res.set_content(document.dump(), "application/json");
                         });
    server_.routes().Get("/keys", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(json{{"keys", {key_->publicJwk()}}}.dump(), "application/json");
    });
    server_.routes().Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's threads, not on the test's thread, so the recorded forms and
      // the queued refusals are touched under the lock.
      const std::lock_guard lock(mutex_);
      // The form is recorded before the answer is chosen, so refused polls are counted as well.
      tokenForms_.push_back(url::parseQuery(req.body).values);
      // Each request uses up one queued refusal. With two of them queued, the first two polls get
      // status 400 and the third reaches the normal answer.
      if (!deviceRefusals_.empty()) {
        res.status = 400;
        res.set_content(json{{"error", deviceRefusals_.front()}}.dump(), "application/json");
        deviceRefusals_.erase(deviceRefusals_.begin());
        return;
      }
      res.status = tokenStatus_;
      // The browser stores its visit before it sends the callback, so the nonce of the current
      // login is already known when the code is exchanged.
      res.set_content(tokenAnswer_(nonceOf()), "application/json");
    });
    server_.routes().Post("/device", [this](const httplib::Request& req, httplib::Response& res) {
      const std::lock_guard lock(mutex_);
      deviceForms_.push_back(url::parseQuery(req.body).values);
      res.set_content(deviceAnswer_, "application/json");
    });
    server_.start();
    // The address is read once the server has started. The handlers can still use issuer_ because
    // they look it up per request, not when they are registered.
    issuer_ = server_.url("");
    port_ = testing::unusedLoopbackPort();

    config_.ClientID = "kubectl";
    config_.ClientSecret = "s3cret";
    config_.IssuerURL = issuer_;
    config_.KubectlRedirectURI = "http://127.0.0.1:" + std::to_string(port_) + "/callback";
    config_.ClusterName = "prod";
    config_.ClusterServer = "https://api.prod.example:6443";
    config_.User = "alice";
    config_.CommandName = "/usr/local/bin/kubectl-orvane";
    config_.KubeConfig = kubeconfig_.string();
    // The environment keeps the addresses of fixture members, so a test that needs a new browser
    // or log must change the member in place.
    environment_.browser = &browser_;
    environment_.logger = &logger_;
    // An error reported while serving would otherwise go unseen, since it does not come back
    // through the result of MainOIDC.
    environment_.onServeError = [](const Error& error) { ADD_FAILURE() << error.message(); };
    browser_.callbackQuery = goodAnswer;
    tokenAnswer_ = [this](const std::string& nonce) { return tokenJson(key_->sign("RS256", claims(nonce))); };
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The nonce of the authorization request the browser made.
  std::string nonceOf() const {
    // Without a recorded visit, as in a device login, the nonce is empty.
    return browser_.visits.empty() ? "" : first(browser_.visits.back().authQuery, "nonce");
  }

  // A set of claims that the login accepts: issued now, valid for 600 seconds, for the configured
  // client and issuer. Failure cases start from it and change one value.
  json claims(const std::string& nonce) const {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return {{"iss", issuer_}, {"aud", "kubectl"}, {"sub", "alice"},
            {"nonce", nonce}, {"exp", now + 600}, {"iat", now}};
  }

  // Only the ID token varies. The fixed "at-1" and "rt-1" are what the tests look for in the
  // kubeconfig.
  static std::string tokenJson(const std::string& idToken) {
    return json{{"access_token", "at-1"},
                {"refresh_token", "rt-1"},
                {"token_type", "Bearer"},
                {"expires_in", 3600},
                {"id_token", idToken}}
        .dump();
  }

  static testing::TestSigningKey* key_;
  fs::path dir_;
  fs::path kubeconfig_;
  testing::HttpsTestServer server_;
  std::string issuer_;
  // Empty means that the discovery document names the issuer's real address.
  std::string discoveredIssuer_;
  int port_ = 0;
  // Guards the forms and refusals between the server's threads. The tests read the forms without
  // it, after MainOIDC has returned.
  std::mutex mutex_;
  std::vector<url::Values> tokenForms_;
  std::vector<url::Values> deviceForms_;
  json discoveryExtra_ = json::object();
  std::vector<std::string> deviceRefusals_;  // the answers to the next polls
  // The interval of 2 seconds is what the device login test expects to find as waits of 2000
  // milliseconds.
  std::string deviceAnswer_ =
      R"({"device_code":"dev-code","user_code":"WDJB-MJHT","verification_uri":"https://idp.example/device",)"
      R"("verification_uri_complete":"https://idp.example/device?user_code=WDJB-MJHT","expires_in":600,)"
      R"("interval":2})";
  int tokenStatus_ = 200;
  std::function<std::string(const std::string&)> tokenAnswer_;
  ScriptedBrowser browser_;
  std::ostringstream log_;
  Logger logger_{log_, systemClock()};
  OIDCConfig config_;
  // Starts from the shared test environment; SetUp and the tests replace only the parts they
  // control.
  OIDCLoginEnvironment environment_ = oidcLoginEnvironment(orvane::testing::testEnvironment());
};

testing::TestSigningKey* MainOIDCTest::key_ = nullptr;

TEST_F(MainOIDCTest, WritesTheExecEntryAfterTheBrowserCameBack) {
  config_.EnableAccessToken = true;
  config_.Scopes = "email,profile";
  // Here "prompt=consent" takes effect, "bad" is malformed and ends the processing, and "foo=bar"
  // is never reached. That is why foo is missing from the expected query below.
  config_.ExtraParams = "prompt=consent,bad,foo=bar";
  browser_.extraLoginVisits = 1;
  auto result = MainOIDC(config_, environment_);
  ASSERT_TRUE(result) << result.error().message();

  const std::string port = std::to_string(port_);
  // One opened address despite two requests to "/login": the second request comes from the
  // scripted browser, not from the login.
  EXPECT_EQ(browser_.urlsOpened, std::vector<std::string>{"http://127.0.0.1:" + port + "/login"});
  ASSERT_EQ(browser_.visits.size(), 2U);
  EXPECT_EQ(browser_.visits[0].location, browser_.visits[1].location) << "every visit gets the same URL";
  const Visit& visit = browser_.visits.back();
  EXPECT_EQ(visit.loginStatus, 302);
  EXPECT_EQ(visit.location.rfind(issuer_ + "/authorize?", 0), 0U) << visit.location;
  const std::string state = first(visit.authQuery, "state"), nonce = first(visit.authQuery, "nonce");
  // Comparing the whole map also rules out unexpected parameters. "tenant" comes from the
  // authorization endpoint, whose own query has to survive when the login adds its parameters.
  EXPECT_EQ(visit.authQuery, (url::Values{{"client_id", {"kubectl"}},
                                          {"nonce", {nonce}},
                                          {"prompt", {"consent"}},
                                          {"redirect_uri", {config_.KubectlRedirectURI}},
                                          {"response_type", {"code"}},
                                          {"scope", {"openid email profile"}},
                                          {"state", {state}},
                                          {"tenant", {"t1"}}}));
  EXPECT_EQ(state.size(), 24U);
  EXPECT_NE(state, nonce);
  EXPECT_EQ(visit.callbackStatus, 200);
  EXPECT_EQ(visit.callbackBody, "Authentication successful. Please close this window.");
  // The repeated visit to "/login" must not lead to a second code exchange.
  ASSERT_EQ(tokenForms_.size(), 1U);
  EXPECT_EQ(first(tokenForms_[0], "code"), "the-code");

  const YAML::Node kubeconfig = YAML::LoadFile(kubeconfig_.string());
  EXPECT_EQ(kubeconfig["current-context"].as<std::string>(), "prod-alice");
  const YAML::Node exec = kubeconfig["users"][0]["user"]["exec"];
  EXPECT_EQ(kubeconfig["users"][0]["name"].as<std::string>(), "alice");
  EXPECT_EQ(exec["command"].as<std::string>(), config_.CommandName);
  std::vector<std::string> args;
  for (const auto& arg : exec["args"]) args.push_back(arg.as<std::string>());
  // Stops the test before it indexes into a list that is too short.
  ASSERT_GE(args.size(), 5U);
  EXPECT_EQ(args[0], "token");
  EXPECT_EQ(args[1], "--type=oidc");
  std::map<std::string, std::string> variables;
  for (const auto& variable : exec["env"]) {
    variables[variable["name"].as<std::string>()] = variable["value"].as<std::string>();
  }
  // A JWT begins with the base64 form of an opening brace and a quote, which is always "ey".
  EXPECT_EQ(variables["ORVANE_ID_TOKEN"].rfind("ey", 0), 0U);
  EXPECT_EQ(variables["ORVANE_ACCESS_TOKEN"], "at-1");
  EXPECT_EQ(variables["ORVANE_REFRESH_TOKEN"], "rt-1");

  const std::string log = log_.str();
  EXPECT_NE(log.find("Started webserver on localhost:" + port + ".\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Attempting to open http://127.0.0.1:" + port + "/login in default browser.\n"),
            std::string::npos);
  EXPECT_NE(log.find("OIDC Authentication successful.\n"), std::string::npos);
  EXPECT_EQ(log.find(state), std::string::npos) << "the session values are not logged";
}

TEST_F(MainOIDCTest, WritesTheLegacyEntryAndIgnoresABrowserThatFailedToOpen) {
  // The scripted visits still happen before this error is returned, so the callback arrives
  // although the browser reports a failure.
  browser_.openResult = fail("no display");
  // With no client secret and the access token not enabled, the user entry is an auth-provider
  // entry instead of the exec entry seen in the test above.
  config_.ClientSecret.clear();
  auto result = MainOIDC(config_, environment_);
  ASSERT_TRUE(result) << result.error().message();
  const YAML::Node provider = YAML::LoadFile(kubeconfig_.string())["users"][0]["user"]["auth-provider"];
  EXPECT_EQ(provider["name"].as<std::string>(), "oidc");
  EXPECT_EQ(provider["config"]["idp-issuer-url"].as<std::string>(), issuer_);
  EXPECT_EQ(provider["config"]["refresh-token"].as<std::string>(), "rt-1");
  // The user is told to open the printed URL by hand.
  EXPECT_NE(log_.str().find("Could not open a browser (no display). Open http://127.0.0.1:"),
            std::string::npos)
      << log_.str();
}

TEST_F(MainOIDCTest, DryRunShowsSuccessAndWritesNothing) {
  config_.DryRun = true;
  auto result = MainOIDC(config_, environment_);
  ASSERT_TRUE(result) << result.error().message();
  // The code exchange still runs in a dry run, so the browser sees the usual success status.
  EXPECT_EQ(browser_.visits.back().callbackStatus, 200);
  EXPECT_FALSE(fs::exists(kubeconfig_));
}

TEST_F(MainOIDCTest, EveryFailedCallbackLeavesTheKubeconfigUntouched) {
  // This key has the same name as the issuer's key but different key material, so looking it up by
  // name cannot tell them apart and only the signature check can reject it.
  const testing::TestSigningKey otherKey = testing::TestSigningKey::rsa("rsa-1");
  // tokenStatus is what the issuer answers to the code exchange, and status is what the browser
  // sees on the callback. The two differ, for example, when the issuer sends 400 and the browser
  // gets 500.
  struct Case {
    std::string name;
    std::function<std::string(const url::Values&)> callbackQuery;
    std::function<std::string(const std::string& nonce)> tokenAnswer;  // empty: the good one
    int tokenStatus;
    int status;
    std::string error;
  };
  // Builds a token answer whose claims are right except for one change, signed with the issuer's
  // real key, so only that change can cause the refusal. The change is captured by copy because
  // the returned function outlives this call.
  const auto withClaims = [this](const std::function<void(json&)>& change) {
    return [this, change](const std::string& nonce) {
      json c = claims(nonce);
      change(c);
      return tokenJson(key_->sign("RS256", c));
    };
  };
  // Problems in the callback's own query give status 400, before any code exchange. Whatever fails
  // from the exchange onwards gives 500. The nonce case contains a line break, which the error
  // must show in escaped form so that it stays on one line.
  const std::vector<Case> cases{
      {"no state", [](const url::Values&) { return std::string("code=c"); }, nullptr, 200, 400,
       "response parameter 'state' is missing"},
      {"wrong state",
       [](const url::Values& auth) { return "code=c&state=" + url::queryEscape(first(auth, "state") + "x"); },
       nullptr, 200, 400, "response parameter 'state' did not match the expected value"},
      {"no code", [](const url::Values& auth) { return "state=" + url::queryEscape(first(auth, "state")); },
       nullptr, 200, 400, "response parameter 'code' is missing"},
      {"bad query", [](const url::Values&) { return std::string("state=%zz"); }, nullptr, 200, 400,
       "unable to parse query parameters: "},
      {"token endpoint refuses", goodAnswer,
       [](const std::string&) { return std::string(R"({"error":"nope"})"); }, 400, 500,
       "failed to exchange code for token: oauth2: cannot fetch token: 400 Bad Request"},
      {"no id_token", goodAnswer, [](const std::string&) { return std::string(R"({"access_token":"a"})"); },
       200, 500, "no id_token field in oauth2 token"},
      {"nonce differs", goodAnswer, withClaims([](json& c) { c["nonce"] = "other\n"; }), 200, 500,
       "invalid ID token nonce: got \"other\\n\", want \""},
      {"alg none", goodAnswer,
       [this](const std::string& nonce) {
         return tokenJson(testing::handMadeToken({{"alg", "none"}}, claims(nonce)));
       },
       200, 500, "failed to verify ID token: oidc: id token signed with unsupported algorithm, got \"none\""},
      {"HMAC", goodAnswer,
       [this](const std::string& nonce) {
         // The text of the public key serves as the HMAC key here. A check that let the token's
         // header pick the algorithm could accept such a signature, so the refusal has to come
         // from the algorithm itself, as the expected message says.
         return tokenJson(testing::handMadeToken({{"alg", "HS256"}, {"kid", "rsa-1"}}, claims(nonce),
                                                 key_->publicJwk().dump()));
       },
       200, 500,
       "failed to verify ID token: oidc: id token signed with unsupported algorithm, got \"HS256\""},
      {"signed by another key", goodAnswer,
       [this, &otherKey](const std::string& nonce) {
         return tokenJson(otherKey.sign("RS256", claims(nonce)));
       },
       200, 500, "failed to verify ID token: oidc: failed to verify signature"},
      {"expired", goodAnswer, withClaims([](json& c) { c["exp"] = c["iat"].get<long>() - 30; }), 200, 500,
       "failed to verify ID token: oidc: token is expired"},
      {"other audience", goodAnswer, withClaims([](json& c) { c["aud"] = "someone-else"; }), 200, 500,
       "failed to verify ID token: oidc: expected audience"},
  };
  // A kubeconfig that exists beforehand lets the comparison catch a rewrite or truncation, not
  // just the creation of a file.
  std::ofstream(kubeconfig_) << "apiVersion: v1\nkind: Config\n";
  const std::string before = readFile(kubeconfig_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning in place clears the recorded visits and keeps the environment's pointer to the
    // browser valid.
    browser_ = ScriptedBrowser();
    browser_.callbackQuery = c.callbackQuery;
    if (c.tokenAnswer) tokenAnswer_ = c.tokenAnswer;
    tokenStatus_ = c.tokenStatus;
    auto result = MainOIDC(config_, environment_);
    ASSERT_FALSE(result);
    // Only the start is compared, because some messages end in values that change with each run,
    // such as the expected nonce.
    EXPECT_EQ(result.error().message().rfind(c.error, 0), 0U) << result.error().message();
    EXPECT_EQ(browser_.visits.back().callbackStatus, c.status);
    EXPECT_EQ(browser_.visits.back().callbackBody, kGeneric);
    EXPECT_EQ(readFile(kubeconfig_), before);
    // Restores the good answer, since a case without a tokenAnswer relies on whatever the fixture
    // holds.
    tokenAnswer_ = [this](const std::string& nonce) { return tokenJson(key_->sign("RS256", claims(nonce))); };
  }
}

TEST_F(MainOIDCTest, AFailedWriteShowsItsOwnPageAndError) {
  // Writing an empty string is enough to create the file that stands where a directory would be
  // needed.
  std::ofstream(dir_ / "file") << "";
  config_.KubeConfig = (dir_ / "file" / "config").string();  // below a plain file
  auto result = MainOIDC(config_, environment_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message().rfind("failed to generate kubeconfig file: ", 0), 0U)
      << result.error().message();
  // By now the token has passed its checks, so the page tells the user that the sign-in worked and
  // a later step failed.
  EXPECT_EQ(browser_.visits.back().callbackStatus, 500);
  EXPECT_EQ(
      browser_.visits.back().callbackBody,
      "Successful authentication followed by some error. Please see terminal output or contact your cluster "
      "administrator.");
}

TEST_F(MainOIDCTest, RedirectWithoutPathCatchesEveryPathButLogin) {
  config_.KubectlRedirectURI = "http://127.0.0.1:" + std::to_string(port_);
  // The answer goes to a path that the redirect URI does not mention. It must still be taken as
  // the callback, while "/login" on the same server keeps redirecting to the provider.
  browser_.callbackPath = "/some/other/path";
  auto result = MainOIDC(config_, environment_);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(first(browser_.visits.back().authQuery, "redirect_uri"), config_.KubectlRedirectURI);
  EXPECT_EQ(browser_.visits.back().callbackStatus, 200);
}

TEST_F(MainOIDCTest, FailsBeforeServingWhenSetUpCannotWork) {
  class FailingRandom final : public RandomSource {
   public:
    Result<std::string> bytes(std::size_t) override { return fail("no entropy"); }
  } failingRandom;
  struct Case {
    std::string name;
    std::function<void(OIDCConfig&, OIDCLoginEnvironment&)> change;
    std::string error;
  };
  // Each entry breaks one step of the set-up. The last one uses port 99999, which is above the
  // limit of 65535, and the entry with "/login" as its redirect path collides with the route that
  // the login registers for itself.
  const std::vector<Case> cases{
      {"random source fails", [&](OIDCConfig&, OIDCLoginEnvironment& env) { env.random = &failingRandom; },
       "unable to generate random session state : failed to generate random number err:no entropy"},
      {"IDP CA not base64", [](OIDCConfig& c, OIDCLoginEnvironment&) { c.IDPCACert = "%%%"; },
       "unable to set up IDP CA certificate: "},
      {"issuer differs from discovery",
       [this](OIDCConfig&, OIDCLoginEnvironment&) { discoveredIssuer_ = "https://x"; },
       "failed to set up OIDC credential exchange handlers: unable to set up new provider: oidc: issuer did "
       "not match"},
      {"redirect path /login",
       [this](OIDCConfig& c, OIDCLoginEnvironment&) {
         c.KubectlRedirectURI = "http://127.0.0.1:" + std::to_string(port_) + "/login";
       },
       "unable to serve the redirect URL path: route \"/login\" is registered twice"},
      {"redirect URI does not parse",
       [](OIDCConfig& c, OIDCLoginEnvironment&) { c.KubectlRedirectURI = "http://[::1"; },
       "unable to parse subpath from redirect URL : failed to parse URL: parse "},
      {"port out of range",
       [](OIDCConfig& c, OIDCLoginEnvironment&) { c.KubectlRedirectURI = "http://127.0.0.1:99999/cb"; },
       "unable to listen on 127.0.0.1:99999 : invalid port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The change is applied to copies, so one case cannot leak into the next.
    OIDCConfig config = config_;
    OIDCLoginEnvironment environment = environment_;
    // This field lives in the fixture and not in the copies, so it has to be reset by hand after
    // the case that sets it.
    discoveredIssuer_.clear();
    c.change(config, environment);
    auto result = MainOIDC(config, environment);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message().rfind(c.error, 0), 0U) << result.error().message();
    // The list is not cleared between cases, so this covers the earlier ones as well.
    EXPECT_TRUE(browser_.urlsOpened.empty()) << "no browser without a server";
  }
}

}  // namespace
}  // namespace orvane::auth::oidc

namespace orvane::auth::oidc {
namespace {

// Records each wait and returns at once.
class RecordingSleeper final : public Sleeper {
 public:
  // The interface method is const, which is why the list it appends to is mutable.
  void sleepFor(std::chrono::milliseconds duration) const override { waits.push_back(duration.count()); }
  mutable std::vector<std::int64_t> waits;
};

// Switches the fixture to the device code grant: discovery names a device endpoint, the browser
// only records, and waits are noted instead of slept. Polls are answered by the "/token" handler
// of the base class.
class DeviceLoginTest : public MainOIDCTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first. It provides issuer_, and it would overwrite the token
    // answer assigned below.
    MainOIDCTest::SetUp();
    discoveryExtra_["device_authorization_endpoint"] = issuer_ + "/device";
    config_.Grant = GrantType::deviceCode;
    config_.EnableAccessToken = true;
    browser_.recordOnly = true;
    environment_.sleeper = &sleeper_;
    // The ID token of a device login carries no nonce.
    tokenAnswer_ = [this](const std::string&) {
      json c = claims("");
      c.erase("nonce");
      return tokenJson(key_->sign("RS256", c));
    };
  }
  RecordingSleeper sleeper_;
};

TEST_F(DeviceLoginTest, WritesTheBrowserLoginsEntriesAfterThePendingPolls) {
  // Two refusals and then the normal answer make three polls, which the counts below rely on.
  deviceRefusals_ = {"authorization_pending", "authorization_pending"};
  auto result = MainOIDC(config_, environment_);
  ASSERT_TRUE(result) << result.error().message();

  ASSERT_EQ(deviceForms_.size(), 1U);
  EXPECT_EQ(first(deviceForms_[0], "scope"), "openid");
  ASSERT_EQ(tokenForms_.size(), 3U);
  for (const url::Values& form : tokenForms_) {
    EXPECT_EQ(first(form, "grant_type"), "urn:ietf:params:oauth:grant-type:device_code");
    EXPECT_EQ(first(form, "device_code"), "dev-code");
  }
  // Three waits for three polls: the login waits one interval before the first poll too.
  EXPECT_EQ(sleeper_.waits, (std::vector<std::int64_t>{2000, 2000, 2000}));
  // The browser gets the complete address with the code filled in, while the log shows the plain
  // address and the code separately for use on another device.
  EXPECT_EQ(browser_.urlsOpened, std::vector<std::string>{"https://idp.example/device?user_code=WDJB-MJHT"});
  const std::string log = log_.str();
  EXPECT_NE(
      log.find("To sign in, open https://idp.example/device on any device and enter the code WDJB-MJHT\n"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("OIDC Authentication successful.\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("dev-code"), std::string::npos) << "the device code is a secret";

  // The same exec entry as after a browser login, so that `token` refreshes it.
  const YAML::Node kubeconfig = YAML::LoadFile(kubeconfig_.string());
  EXPECT_EQ(kubeconfig["current-context"].as<std::string>(), "prod-alice");
  std::map<std::string, std::string> variables;
  for (const auto& variable : kubeconfig["users"][0]["user"]["exec"]["env"]) {
    variables[variable["name"].as<std::string>()] = variable["value"].as<std::string>();
  }
  EXPECT_EQ(variables["ORVANE_ID_TOKEN"].rfind("ey", 0), 0U);
  EXPECT_EQ(variables["ORVANE_REFRESH_TOKEN"], "rt-1");
}

TEST_F(DeviceLoginTest, PagesThatAreNeitherHTTPSNorLoopbackAreShownButNeverOpened) {
  const struct Case {
    // opened lists the addresses expected to reach the browser, and warned tells whether the log
    // must contain the warning. With --no-browser both stay empty, since leaving the page unopened
    // was the user's choice.
    const char* name;
    std::string answer;
    bool noBrowser;
    std::vector<std::string> opened;
    bool warned;
  } cases[] = {
      {"plain HTTP elsewhere",
       R"({"device_code":"d","user_code":"U","verification_uri":"http://idp.example/device"})",
       false,
       {},
       true},
      {"complete URI on plain HTTP",
       R"({"device_code":"d","user_code":"U","verification_uri":"https://idp.example/device",)"
       R"("verification_uri_complete":"http://idp.example/device?u=U"})",
       false,
       {},
       true},
      {"loopback HTTP",
       R"({"device_code":"d","user_code":"U","verification_uri":"http://127.0.0.1:9/device"})",
       false,
       {"http://127.0.0.1:9/device"},
       false},
      {"--no-browser opens nothing",
       R"({"device_code":"d","user_code":"U","verification_uri":"https://idp.example/device"})",
       true,
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    browser_.urlsOpened.clear();
    log_.str("");
    deviceAnswer_ = c.answer;
    config_.NoBrowser = c.noBrowser;
    auto result = MainOIDC(config_, environment_);
    // A page that is not opened does not end the login: the user can still visit it by hand, and
    // polling goes on.
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(browser_.urlsOpened, c.opened);
    EXPECT_EQ(log_.str().find("Warning: the verification page is neither HTTPS nor on this machine") !=
                  std::string::npos,
              c.warned)
        << log_.str();
  }
}

TEST_F(DeviceLoginTest, FailuresWriteNothing) {
  const struct Case {
    const char* name;
    // Runs just before the login and changes the fixture's fields for this one case.
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"provider without the endpoint", [this] { discoveryExtra_.erase("device_authorization_endpoint"); },
       "the identity provider " + issuer_ +
           " offers no device authorization (its discovery document names no device_authorization_endpoint), "
           "which --grant-type=device-code needs"},
      {"answer without a user code",
       [this] { deviceAnswer_ = R"({"device_code":"d","verification_uri":"https://idp.example/device"})"; },
       "unable to start the device authorization: invalid device authorization answer: the answer has no "
       "\"user_code\""},
      {"denied",
       [this] {
         // A pending answer makes the login poll again, while the denial ends it at once with an
         // error of its own.
         deviceRefusals_ = {"authorization_pending", "access_denied"};
       },
       "the sign-in was denied at the identity provider (access_denied)"},
      {"expired", [this] { deviceRefusals_ = {"expired_token"}; },
       "the device code expired before the sign-in was approved (expired_token); run the login again"},
      {"ID token for another audience",
       [this] {
         tokenAnswer_ = [this](const std::string&) {
           json c = claims("");
           // The signature and the issuer remain correct, so the audience is the only reason left
           // to refuse this token.
           c["aud"] = "someone-else";
           return tokenJson(key_->sign("RS256", c));
         };
       },
       "failed to verify ID token: oidc: expected audience"},
      {"no ID token",
       [this] { tokenAnswer_ = [](const std::string&) { return std::string(R"({"access_token":"a"})"); }; },
       "no id_token field in oauth2 token"},
  };
  // The cases change the fixture itself, so its starting values are saved here and put back before
  // each one.
  const json discovery = discoveryExtra_;
  const std::string answer = deviceAnswer_;
  const auto tokenAnswer = tokenAnswer_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    discoveryExtra_ = discovery;
    deviceAnswer_ = answer;
    tokenAnswer_ = tokenAnswer;
    deviceRefusals_.clear();
    c.arrange();
    auto result = MainOIDC(config_, environment_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message().rfind(c.error, 0), 0U) << result.error().message();
    // No case gets as far as writing, so the file must be missing after every round.
    EXPECT_FALSE(fs::exists(kubeconfig_));
  }
}

TEST_F(MainOIDCTest, SendsAPKCEChallengeWhenTheProviderTakesS256OrForAzureAD) {
  const struct Case {
    const char* name;
    // Null means that the discovery document leaves the list of methods out altogether, which
    // differs from a list without S256.
    json methods;
    bool always;
    bool challenged;
  } cases[] = {
      {"S256 listed", json::array({"plain", "S256"}), false, true},
      {"only plain listed", json::array({"plain"}), false, false},
      {"nothing listed, Azure AD", nullptr, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Forms from earlier cases would break the check below that exactly one token request was
    // made.
    tokenForms_.clear();
    browser_ = ScriptedBrowser();
    browser_.callbackQuery = goodAnswer;
    discoveryExtra_ = json::object();
    if (!c.methods.is_null()) discoveryExtra_["code_challenge_methods_supported"] = c.methods;
    // In the last case this setting alone brings about the challenge, as the provider lists no
    // methods.
    config_.AlwaysPKCE = c.always;
    auto result = MainOIDC(config_, environment_);
    ASSERT_TRUE(result) << result.error().message();
    const url::Values& auth = browser_.visits.back().authQuery;
    ASSERT_EQ(tokenForms_.size(), 1U);
    const std::string verifier = first(tokenForms_[0], "code_verifier");
    if (!c.challenged) {
      // count() is needed here, because a parameter sent with an empty value would look the same
      // as an absent one through first().
      EXPECT_EQ(auth.count("code_challenge"), 0U);
      EXPECT_EQ(auth.count("code_challenge_method"), 0U);
      EXPECT_EQ(tokenForms_[0].count("code_verifier"), 0U);
      continue;
    }
    EXPECT_EQ(first(auth, "code_challenge_method"), "S256");
    // 43 characters are the shortest verifier that PKCE allows, and also the length of 32 bytes in
    // base64 without padding.
    EXPECT_EQ(verifier.size(), 43U);
    // The authorization request carries only the hash, and the verifier follows with the code
    // exchange. Recomputing the hash proves that the two belong to the same login.
    EXPECT_EQ(first(auth, "code_challenge"),
              base64::encode(crypto::sha256(verifier), base64::kRawURLEncoding));
    // State and nonce are still checked alongside.
    EXPECT_EQ(first(auth, "state").size(), 24U);
    EXPECT_FALSE(first(auth, "nonce").empty());
  }
}

TEST_F(MainOIDCTest, ARemoteSessionWithoutBrowserIsToldOfTheDeviceCodeLogin) {
  // The hint must appear only when both conditions hold: the session is remote and the provider
  // offers a device endpoint. The other two cases each drop one of them.
  const struct Case {
    const char* name;
    bool remote;
    bool offered;
    bool hinted;
  } cases[] = {
      {"remote, offered", true, true, true},
      {"remote, not offered", true, false, false},
      {"local, offered", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    browser_ = ScriptedBrowser();
    browser_.callbackQuery = goodAnswer;
    // The hint belongs to a browser that did not open, so each case reports that failure. The
    // callback has been answered by then, so the login itself still succeeds.
    browser_.openResult = fail("no display");
    log_.str("");
    discoveryExtra_ = json::object();
    if (c.offered) discoveryExtra_["device_authorization_endpoint"] = issuer_ + "/device";
    // Set in each round, since the environment is shared by all three cases.
    environment_.remoteSession = c.remote;
    auto result = MainOIDC(config_, environment_);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(log_.str().find("log in with --grant-type=device-code to sign in from any device") !=
                  std::string::npos,
              c.hinted)
        << log_.str();
  }
}

}  // namespace
}  // namespace orvane::auth::oidc
