// The browser login end to end: the callback server, a browser stand-in that
// follows the identity service's redirect (or calls the callback as told),
// and the stand-in identity service of tests/peers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "auth/aws/aws_token.hpp"
#include "auth/aws/process_runner.hpp"
#include "identity/code_exchange.hpp"
#include "identity/qen_service.hpp"
#include "support/identity_service_peer.hpp"
#include "support/temp_dir.hpp"
#include "support/test_environment.hpp"
#include "support/test_peers.hpp"
#include "unit/identity/fake_http_client.hpp"

namespace orvane::identity {
namespace {

using namespace std::chrono_literals;
using test_support::FakeHttpClient;
using test_support::IdentityServicePeer;

// A browser that visits the URLs it is given with an HTTP client (following
// redirects, as a browser does) and records what it saw. `script`, when set,
// decides what to visit instead of the login page itself.
class VisitingBrowser final : public Browser {
 public:
  using Script = std::function<std::vector<http::Request>(const url::URL& loginPage)>;
  // The outcome is only what open() reports in the end; the visits take place even when it is an
  // error. The client is held by reference and has to outlive the browser.
  VisitingBrowser(http::Client& client, Result<void> outcome = ok())
      : client_(client), outcome_(std::move(outcome)) {}

  // Returns only after each visit has been answered, so the callback server must already be
  // serving while open() runs.
  Result<void> open(const std::string& url) override {
    opened.push_back(url);
    std::vector<http::Request> visits;
    if (script) {
      visits = script(*url::parseRequestURI(url));
    } else {
      visits.push_back(http::Request{"GET", url, {}, ""});
    }
    // A visit that fails marks the test as failed and adds no answer, so answers can be shorter
    // than the list of visits.
    for (const auto& visit : visits) {
      auto answer = client_.send(visit);
      EXPECT_TRUE(answer) << answer.error().message();
      if (answer) answers.push_back(*answer);
    }
    return outcome_;
  }

  Script script;
  std::vector<std::string> opened;
  std::vector<http::Response> answers;

 private:
  http::Client& client_;
  Result<void> outcome_;
};

// Gives the first value of the key. An absent key and an empty value both give "", which is why a
// login page without an audience matches a case whose audience is empty.
std::string queryValue(const url::URL& url, const std::string& key) {
  const auto values = url::parseQuery(url.rawQuery).values;
  const auto found = values.find(key);
  return found == values.end() ? "" : found->second.front();
}

// The callback URL for `path` at the server the login page names.
std::string callbackURL(const url::URL& loginPage, const std::string& pathAndQuery) {
  const std::string address = queryValue(loginPage, "address");
  const std::string host = address.find(':') == std::string::npos ? address : "[" + address + "]";
  return "http://" + host + ":" + queryValue(loginPage, "port") + pathAndQuery;
}

// The page shown for a failed callback. The cause is not in it; it is found in the error the login
// returns.
const std::string kFailureText =
    "Authentication unsuccessful. Please see terminal output or contact your cluster administrator.\n";

class BrowserLoginTest : public test_support::IdentityServiceSuite {
 protected:
  // Takes the regular environment and swaps the parts a test controls. Browser, client, clock and
  // output are stored as pointers, so they have to outlive the login that uses the result.
  AuthorizationCodeFlowEnvironment environment(Browser& browser, http::Client& client) {
    AuthorizationCodeFlowEnvironment env =
        authorizationCodeFlowEnvironment(orvane::testing::testEnvironment(), std::cout);
    env.client = &client;
    env.browser = &browser;
    env.clock = &clock_;
    env.out = &out_;
    // An error in the callback server would otherwise go unnoticed by the test, so it is turned
    // into a failure.
    env.onServeError = [](const Error& error) { ADD_FAILURE() << error.message(); };
    // Makes the AWS token from the key pair the peer declares. HOME points to a directory that is
    // not there, so no AWS files of the machine's user can slip in through it.
    env.awsToken = [this](const std::string& cluster, const std::string& region) {
      aws::ProviderContext context;
      context.env = aws::mapEnvironment({{"AWS_ACCESS_KEY_ID", IdentityServicePeer::kAccessKeyId},
                                         {"AWS_SECRET_ACCESS_KEY", IdentityServicePeer::kSecretAccessKey},
                                         {"HOME", "/nonexistent"}});
      // The AWS context gets the real clock, while the expiry of the login is computed from the
      // fixed clock_.
      context.clock = &systemClock();
      context.httpClient = [this]() -> http::Client& { return offline_; };
      context.metadataClient = [this]() -> http::Client& { return offline_; };
      context.processes = &aws::systemProcessRunner();
      return aws::AWSExecCredentialStatus(cluster, region, context);
    };
    return env;
  }

  const std::chrono::system_clock::time_point now_{std::chrono::sys_days{std::chrono::June / 1 / 2026}};
  // Initialized from now_, which therefore has to be declared before it.
  FixedClock clock_{now_};
  std::ostringstream out_;
  FakeHttpClient offline_;  // nothing is queued: any AWS service call fails
  // For tests whose browser talks to the callback server alone and needs nothing of the service's
  // client.
  std::unique_ptr<http::Client> plain_ = http::makeClient({});
};

TEST_F(BrowserLoginTest, LogsInThroughTheServiceByCodeOrByAWSToken) {
  struct Case {
    std::string name;
    std::string audience;
    std::vector<std::string> addresses;
    std::string awsRegion;  // empty: the service hands out a code
    std::string address;    // the callback address the login page names
  };
  const std::vector<Case> cases{
      {"code for a cluster", "prod", {"127.0.0.1", "::1"}, "", "127.0.0.1"},
      {"login token, IPv4 loopback unavailable", "", {"192.0.2.1", "::1"}, "", "::1"},
      {"AWS token for a cluster", "prod", {"127.0.0.1", "::1"}, "eu-west-1", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The service is shared by the cases, and the log is later expected to hold exactly two
    // requests, so the previous case's entries must be gone first.
    service_->control("reset");
    // Sent in each case, also with an empty region, so the AWS mode of one case cannot carry over
    // to the next.
    service_->control("switch", {{"aws_region", c.awsRegion}});
    out_.str("");
    // This client has to reach both ends, because the visit starts at the service and its redirect
    // leads to the local callback server.
    VisitingBrowser browser(service_->client());
    AuthorizationCodeFlowEnvironment env = environment(browser, service_->client());
    env.callbackAddresses = c.addresses;
    // The login URI has a path of its own, which is why the paths checked below start with /qen.
    QenService service(*url::parseRequestURI(service_->baseURL() + "/qen"), env);

    auto record = service.AuthorizationCodeFlow({service.LoginURI, false, "", c.audience});
    ASSERT_TRUE(record) << record.error().message();
    // A successful login may still hold no record, so the optional inside the result is checked
    // before it is used.
    ASSERT_TRUE(record->has_value());
    EXPECT_FALSE((*record)->Token.empty());
    EXPECT_EQ((*record)->ExpiryTime, now_ + 3600s);

    ASSERT_EQ(browser.opened.size(), 1U);
    const url::URL page = *url::parseRequestURI(browser.opened[0]);
    EXPECT_EQ(page.path, "/qen/select-provider");
    EXPECT_EQ(queryValue(page, "address"), c.address);
    EXPECT_EQ(queryValue(page, "audience"), c.audience);
    EXPECT_EQ(out_.str(), "Your browser has been opened to visit:\n\n" + browser.opened[0] + "\n");
    // One visit gives one answer although a redirect lies in between: the client follows it, and
    // the answer is that of the callback.
    ASSERT_EQ(browser.answers.size(), 1U);
    EXPECT_EQ(browser.answers[0].statusCode, 200);
    EXPECT_NE(browser.answers[0].body.find("<title>Authentication successful</title>"), std::string::npos);

    const nlohmann::json log = service_->log();
    ASSERT_EQ(log.size(), 2U) << log.dump();
    // The first log entry is the login page and the second the exchange. A code goes to the OAuth
    // endpoint and an AWS token to the STS endpoint.
    EXPECT_EQ(log[1]["path"], c.awsRegion.empty() ? "/qen/oauth/v1alpha1/token" : "/qen/sts/v1/token");
    if (c.awsRegion.empty()) {
      // The code was for one use only.
      const url::URL callback = *url::parseRequestURI(browser.answers[0].url);
      // The answer's URL is the callback after the redirect, so the code can be read from its
      // query. The verifier is made up, yet the error below is about the code, which the login has
      // already used.
      auto again = exchangeAuthorizationCodeForToken(service_->client(), clock_, queryValue(callback, "code"),
                                                     service.LoginURI.toString(), std::string(43, 'a'));
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().message(),
                "token exchange failed, server responded with: \"invalid_grant unknown or used authorization "
                "code\"");
    }
  }
}

TEST_F(BrowserLoginTest, BrowserThatCannotOpenPrintsTheURLAndTheLoginGoesOn) {
  // Reports that it could not open the page but visits it all the same, standing in for a user who
  // follows the printed URL by hand.
  VisitingBrowser browser(service_->client(), std::unexpected(Error("xdg-open: not found")));
  auto record = authorizationCodeFlow({*url::parseRequestURI(service_->baseURL()), false, "", "prod"},
                                      environment(browser, service_->client()));
  ASSERT_TRUE(record) << record.error().message();
  ASSERT_EQ(browser.opened.size(), 1U);
  // The whole output is compared, so the sentence about an opened browser must not appear as well.
  EXPECT_EQ(
      out_.str(),
      "Please visit the following URL on this machine, or initiate the login with the --no-browser flag to "
      "log in remotely from a different machine:\n\n" +
          browser.opened[0] + "\n");
}

TEST_F(BrowserLoginTest, BadCallbacksEndTheLoginWithTheirErrorAndOtherPathsDoNot) {
  struct Case {
    std::string name;
    std::function<std::vector<http::Request>(const url::URL&)> visits;
    // Visits before the last one are expected to get a 404.
    int status;  // of the last visit
    // NONCE stands for the nonce of the login, known only once the login page has been opened. A
    // text that ends in ": " is compared as a prefix.
    std::string message;
  };
  const auto get = [](std::string url) { return http::Request{"GET", std::move(url), {}, ""}; };
  const std::vector<Case> cases{
      {"wrong nonce",
       [&](const url::URL& page) {
         return std::vector{get(callbackURL(page, "/create_kubeconfig?nonce=x&code=c"))};
       },
       500, "could not get an authorization code: invalid session nonce: got \"x\", want \"NONCE\""},
      {"no code",
       [&](const url::URL& page) {
         // The nonce is right, so the absent code is the only thing left to complain about. It is
         // escaped because it ends in "==".
         return std::vector{get(
             callbackURL(page, "/create_kubeconfig?nonce=" + url::queryEscape(queryValue(page, "nonce"))))};
       },
       500, "could not get an authorization code: no authorization code present in form data"},
      {"malformed query",
       [&](const url::URL& page) {
         // A query that cannot be decoded is answered with 400, the other bad callbacks with 500.
         return std::vector{get(callbackURL(page, "/create_kubeconfig?nonce=%zz"))};
       },
       400,
       "could not get an authorization code: unable to parse the request form: invalid URL escape \"%zz\""},
      {"AWS token without region, after a path that is not served",
       [&](const url::URL& page) {
         // The first path merely extends a served one. It gets a 404 and the login keeps waiting,
         // so the second visit can still end it. There the region is what the error names,
         // although the nonce is wrong too.
         return std::vector{get(callbackURL(page, "/create_kubeconfig/extra")),
                            get(callbackURL(page, "/aws/token?nonce=x"))};
       },
       500, "could not get an authorization code: no sts region present in form data"},
      {"AWS token that cannot be made",
       [&](const url::URL& page) {
         // The region decodes to "bad region" with a blank, for which no token can be made. The
         // cause at the end of the message is not compared.
         return std::vector{get(callbackURL(page, "/aws/token?region=bad%20region"))};
       },
       500, "could not get an authorization code: unable to obtain AWS token: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VisitingBrowser browser(*plain_);
    browser.script = c.visits;
    // Nothing is queued here, and the check at the end of the loop confirms that a bad callback
    // never leads to a request to the service.
    FakeHttpClient never;
    auto record = authorizationCodeFlow({*url::parseRequestURI("https://qen.example"), false, "", "prod"},
                                        environment(browser, never));
    ASSERT_FALSE(record);
    // The nonce is new for each login, so it is taken from the URL that was opened. With at(), a
    // login that never got to the browser throws instead of reading past the end.
    const std::string nonce = queryValue(*url::parseRequestURI(browser.opened.at(0)), "nonce");
    std::string expected = c.message;
    if (const auto at = expected.find("NONCE"); at != std::string::npos) expected.replace(at, 5, nonce);
    if (expected.ends_with(": ")) {
      EXPECT_TRUE(record.error().message().starts_with(expected)) << record.error().message();
    } else {
      EXPECT_EQ(record.error().message(), expected);
    }
    ASSERT_FALSE(browser.answers.empty());
    // Only the case with the unserved path makes two visits.
    if (browser.answers.size() == 2) {
      EXPECT_EQ(browser.answers[0].statusCode, 404);
    }
    EXPECT_EQ(browser.answers.back().statusCode, c.status);
    EXPECT_EQ(browser.answers.back().body, kFailureText);
    EXPECT_TRUE(never.requests.empty());
  }
}

// The media type of the body is compared without regard to case, and its
// parameters and blanks do not hide it.
TEST_F(BrowserLoginTest, FormBodyValuesWinOverTheQuery) {
  // The second and third types differ from the first in case, blanks and parameters, and must all
  // be recognized as a form.
  for (const std::string type :
       {"application/x-www-form-urlencoded", "Application/X-WWW-Form-URLEncoded; charset=UTF-8",
        " application/x-www-form-urlencoded ;charset=\"utf-8\""}) {
    SCOPED_TRACE(type);
    VisitingBrowser browser(*plain_);
    browser.script = [&type](const url::URL& page) {
      // The query has a wrong nonce and another code. If it won over the body, the login would end
      // with an invalid nonce.
      http::Request post{"POST", callbackURL(page, "/create_kubeconfig?nonce=wrong&code=from-query"), {}, ""};
      post.headers.set("Content-Type", type);
      post.body = "nonce=" + url::queryEscape(queryValue(page, "nonce")) + "&code=from-body";
      return std::vector{post};
    };
    FakeHttpClient service;
    service.answer(200, R"({"access_token":"at","expires_in":60})");
    auto record = authorizationCodeFlow({*url::parseRequestURI("https://qen.example"), false, "", ""},
                                        environment(browser, service));
    ASSERT_TRUE(record) << record.error().message();
    ASSERT_EQ(service.requests.size(), 1U);
    // Parameters are sorted and this login has no audience, so the code comes first in the
    // exchange. Its value shows which source was used.
    EXPECT_TRUE(service.requests[0].body.starts_with("code=from-body&")) << service.requests[0].body;
    EXPECT_EQ((*record)->ExpiryTime, now_ + 60s);
  }
}

// The desktop opener stand-in of tests/peers, which hands the URL to headless
// Chromium.
class DesktopOpenerStandIn final : public Browser {
 public:
  explicit DesktopOpenerStandIn(std::string program) : program_(std::move(program)) {}
  Result<void> open(const std::string& url) override { return runOpener(program_, url); }

 private:
  std::string program_;
};

// Runs one login through headless Chromium and exits 0 when the browser saw
// the success page and the login got its token. The opener's environment is
// the process's, so this runs in a child process of its own.
void loginWithChromium(const AuthorizationCodeFlowEnvironment& base, const std::string& loginURI,
                       const std::string& peers, const std::string& trustedKey,
                       const std::string& resultFile) {
  // Ends at the colon because the callback port is not known before the login starts its server.
  setenv("CALLBACK_URL", "http://127.0.0.1:", 1);
  setenv("RESULT_FILE", resultFile.c_str(), 1);
  setenv("TRUSTED_SPKI", trustedKey.c_str(), 1);
  DesktopOpenerStandIn opener(peers + "/xdg-open");
  AuthorizationCodeFlowEnvironment env = base;
  env.browser = &opener;
  auto record = authorizationCodeFlow({*url::parseRequestURI(loginURI), false, "", "prod"}, env);
  // Covers three outcomes: an error, a login without a record and an empty token. They exit with
  // 1, so they can be told from a wrong page, which exits with 2.
  if (!record || !record->has_value() || (*record)->Token.empty()) {
    std::fprintf(stderr, "login: %s\n", record ? "no token" : record.error().message().c_str());
    std::_Exit(1);
  }
  std::ifstream in(resultFile);
  // With exceptions turned off, an absent or damaged file gives a discarded value. That is not an
  // object, so it ends in the "browser saw" branch, where is_object() is tested before any key is
  // looked up.
  const nlohmann::json page = nlohmann::json::parse(in, nullptr, false);
  if (!page.is_object() || page["status"] != 200 ||
      page["text"] != "Authentication successful. Please close this window.") {
    std::fprintf(stderr, "browser saw: %s\n", page.dump().c_str());
    std::_Exit(2);
  }
  // _Exit runs no destructors or exit handlers, so the child does not tear down its copies of
  // objects that belong to the parent test.
  std::_Exit(0);
}

TEST_F(BrowserLoginTest, HeadlessChromiumIsSentBackToTheCallback) {
  const std::string peers = testing::testPeersDirectory().string();
  ASSERT_TRUE(testing::browserPeersInstalled("playwright-core"));
  testing::TempDir dir;
  FakeHttpClient unused;
  // Only fills the browser slot that environment() asks for; the child process puts the opener in
  // its place before the login starts.
  VisitingBrowser none(unused);
  const AuthorizationCodeFlowEnvironment base = environment(none, service_->client());
  // The child's memory is not shared, so the parent learns the outcome from the exit code alone.
  // The empty pattern accepts whatever the child prints.
  EXPECT_EXIT(loginWithChromium(base, service_->baseURL(), peers, service_->serverKeyHash(),
                                dir.file("browser.json")),
              ::testing::ExitedWithCode(0), "");
  // The service runs outside the child, so its log still shows both requests: the login page and
  // the exchange of the code.
  const nlohmann::json log = service_->log();
  ASSERT_EQ(log.size(), 2U) << log.dump();
  EXPECT_EQ(log[0]["path"], "/select-provider");
  EXPECT_EQ(log[1]["path"], "/oauth/v1alpha1/token");
}

}  // namespace
}  // namespace orvane::identity
