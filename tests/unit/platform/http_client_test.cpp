#include "platform/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/format.hpp"
#include "platform/logger.hpp"
#include "support/connect_proxy.hpp"
#include "support/https_test_server.hpp"
#include "support/peer_process.hpp"
#include "support/scoped_environment.hpp"
#include "support/tls_fixture.hpp"

namespace orvane::http {
namespace {

using orvane::testing::ConnectProxy;
using orvane::testing::HttpsTestServer;
using orvane::testing::ScopedEnvironment;
using orvane::testing::selfSignedCertificate;
using orvane::testing::TestCertificateAuthority;

std::map<std::string, std::optional<std::string>> proxyEnvironment(std::optional<std::string> httpsProxy,
                                                                   std::optional<std::string> noProxy) {
  return {{"HTTPS_PROXY", std::move(httpsProxy)},
          {"https_proxy", std::nullopt},
          {"NO_PROXY", std::move(noProxy)},
          {"no_proxy", std::nullopt}};
}

ClientOptions trusting(TrustMode trust, std::string caBundlePem = {}) {
  ClientOptions options;
  options.trust = trust;
  options.caBundlePem = std::move(caBundlePem);
  return options;
}

Request get(std::string url) {
  return Request{"GET", std::move(url), {}, {}};
}

void serveHello(HttpsTestServer& server) {
  server.routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello", "text/plain");
  });
  server.start();
}

TEST(HttpClient, DefaultClientTrustsWhatIsAddedToThePool) {
  const TestCertificateAuthority authority;
  HttpsTestServer server(authority.issue({"127.0.0.1"}));
  serveHello(server);
  const std::string url = server.url("/hello");

  const auto refused = defaultHttpClient().send(get(url));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("Get \"" + url + "\": ")) << refused.error().message();

  const auto added = trust_pool::addPem(authority.certPem());
  ASSERT_TRUE(added.has_value()) << added.error().message();
  EXPECT_EQ(*added, 1);

  const auto accepted = defaultHttpClient().send(get(url));
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message();
  EXPECT_EQ(accepted->statusCode, 200);
  EXPECT_EQ(accepted->status, "200 OK");
  EXPECT_EQ(accepted->body, "hello");
  // A client made later with the shared pool sees the same trust.
  EXPECT_TRUE(makeClient({})->send(get(url)).has_value());
}

TEST(HttpClient, DefaultClientServesSeveralThreadsWhileThePoolGrows) {
  const TestCertificateAuthority authority;
  HttpsTestServer server(authority.issue({"127.0.0.1"}));
  serveHello(server);
  ASSERT_TRUE(trust_pool::addPem(authority.certPem()).has_value());

  constexpr int kThreads = 2;
  constexpr int kRequestsEach = 3;
  std::vector<std::vector<std::string>> bodies(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequestsEach; ++i) {
        const auto response = defaultHttpClient().send(get(server.url("/hello")));
        bodies[static_cast<std::size_t>(t)].push_back(response ? response->body : response.error().message());
      }
    });
  }
  for (int i = 0; i < kRequestsEach; ++i) {
    EXPECT_EQ(trust_pool::addPem(TestCertificateAuthority("extra CA").certPem()).value_or(-1), 1);
  }
  for (auto& thread : threads) thread.join();
  for (const auto& perThread : bodies) EXPECT_EQ(perThread, std::vector<std::string>(kRequestsEach, "hello"));
}

TEST(HttpClient, TrustPoolCountsOnlyCertificates) {
  const TestCertificateAuthority first("first CA");
  const TestCertificateAuthority second("second CA");
  const struct {
    std::string name;
    std::string pem;
    int added;
  } cases[] = {
      {"empty", "", 0},
      {"text without a certificate", "hello\n", 0},
      {"a private key", first.keyPem(), 0},
      {"one certificate", first.certPem(), 1},
      {"two certificates with text around them", "a\n" + first.certPem() + "b\n" + second.certPem(), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto added = trust_pool::addPem(c.pem);
    ASSERT_TRUE(added.has_value()) << added.error().message();
    EXPECT_EQ(*added, c.added);
  }
}

TEST(HttpClient, TrustModesDecideWhichServersAreAccepted) {
  const TestCertificateAuthority authority;
  const TestCertificateAuthority stranger("stranger CA");
  HttpsTestServer signedServer(authority.issue({"127.0.0.1"}));
  serveHello(signedServer);
  HttpsTestServer selfSignedServer(selfSignedCertificate({"127.0.0.1"}));
  serveHello(selfSignedServer);

  const struct {
    std::string name;
    ClientOptions options;
    const HttpsTestServer* server;
    bool accepted;
  } cases[] = {
      {"bundle holding the issuing CA", trusting(TrustMode::caBundleOnly, authority.certPem()), &signedServer,
       true},
      {"bundle holding another CA", trusting(TrustMode::caBundleOnly, stranger.certPem()), &signedServer,
       false},
      {"empty bundle", trusting(TrustMode::caBundleOnly), &signedServer, false},
      {"insecure with a self-signed server", trusting(TrustMode::insecure), &selfSignedServer, true},
      {"shared pool with a self-signed server", {}, &selfSignedServer, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = makeClient(c.options)->send(get(c.server->url("/hello")));
    ASSERT_EQ(response.has_value(), c.accepted) << (response ? response->status : response.error().message());
    if (c.accepted) {
      EXPECT_EQ(response->body, "hello");
    } else {
      EXPECT_TRUE(isError(response.error(), ErrUntrustedCertificate())) << response.error().message();
      EXPECT_NE(response.error().hint().find("127.0.0.1:"), std::string::npos) << response.error().hint();
    }
  }
}

TEST(HttpClient, ProxyFromTheEnvironmentIsUsedUnlessExempt) {
  const TestCertificateAuthority authority;
  HttpsTestServer server(authority.issue({"svc.localhost", "localhost", "127.0.0.1"}));
  serveHello(server);
  const ClientOptions options = trusting(TrustMode::caBundleOnly, authority.certPem());
  ClientOptions withoutEnvironmentProxy = options;
  withoutEnvironmentProxy.useEnvironmentProxy = false;
  const std::string hostPort = "svc.localhost:" + std::to_string(server.port());

  const struct {
    std::string name;
    std::string host;
    std::optional<std::string> noProxy;
    ClientOptions options;
    std::vector<std::string> targets;
  } cases[] = {
      {"proxied", "svc.localhost", std::nullopt, options, {hostPort}},
      {"NO_PROXY names another host", "svc.localhost", "other.test", options, {hostPort}},
      {"NO_PROXY names the host", "svc.localhost", "svc.localhost", options, {}},
      {"NO_PROXY names the parent domain", "svc.localhost", ".localhost", options, {}},
      {"NO_PROXY is *", "svc.localhost", "*", options, {}},
      {"loopback address", "127.0.0.1", std::nullopt, options, {}},
      {"localhost", "localhost", std::nullopt, options, {}},
      {"client without environment proxies", "svc.localhost", std::nullopt, withoutEnvironmentProxy, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectProxy proxy;
    const ScopedEnvironment environment(proxyEnvironment(proxy.url(), c.noProxy));
    const auto response = makeClient(c.options)->send(get(server.url("/hello", c.host)));
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->body, "hello");
    EXPECT_EQ(proxy.targets(), c.targets);
  }
}

TEST(HttpClient, ProxyValueWithoutSchemeMeansHttp) {
  const TestCertificateAuthority authority;
  HttpsTestServer server(authority.issue({"svc.localhost"}));
  serveHello(server);
  ConnectProxy proxy;
  const ScopedEnvironment environment(
      proxyEnvironment("127.0.0.1:" + std::to_string(proxy.port()), std::nullopt));
  const auto response = makeClient(trusting(TrustMode::caBundleOnly, authority.certPem()))
                            ->send(get(server.url("/hello", "svc.localhost")));
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"svc.localhost:" + std::to_string(server.port())});
}

class HttpClientRedirects : public ::testing::Test {
 protected:
  void SetUp() override {
    // /hop/N redirects with a relative Location to /hop/N-1; /hop/0 answers.
    server_.routes().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int left = std::stoi(req.matches[1]);
      if (left == 0) return res.set_content("landed", "text/plain");
      res.status = 302;
      res.set_header("Location", std::to_string(left - 1));
    });
    // /status/CODE answers CODE with the Location given as ?to=.
    const auto redirect = [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      if (req.has_param("to")) res.set_header("Location", req.get_param_value("to"));
    };
    server_.routes().Get(R"(/status/(\d+))", redirect);
    server_.routes().Post(R"(/status/(\d+))", redirect);
    const auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + " [" + req.body + "] auth=" + req.get_header_value("Authorization") +
                          " custom=" + req.get_header_value("X-Custom"),
                      "text/plain");
    };
    server_.routes().Get("/echo", echo);
    server_.routes().Post("/echo", echo);
    server_.start();
  }

  HttpsTestServer server_;
};

TEST_F(HttpClientRedirects, FollowsAsGoDoes) {
  const std::string otherHost = "http://localhost:" + std::to_string(server_.port()) + "/echo";
  const struct {
    std::string name;
    std::string method;
    std::string path;
    std::string body;
    int statusCode;
    std::string responseBody;
    std::string finalPath;
  } cases[] = {
      {"no redirect", "POST", "/echo", "data", 200, "POST [data] auth=Bearer t custom=c", "/echo"},
      {"relative Location", "GET", "/hop/3", "", 200, "landed", "/hop/0"},
      {"nine redirects", "GET", "/hop/9", "", 200, "landed", "/hop/0"},
      {"302 turns POST into GET", "POST", "/status/302?to=/echo", "data", 200,
       "GET [] auth=Bearer t custom=c", "/echo"},
      {"303 turns POST into GET", "POST", "/status/303?to=/echo", "data", 200,
       "GET [] auth=Bearer t custom=c", "/echo"},
      {"307 keeps method and body", "POST", "/status/307?to=/echo", "data", 200,
       "POST [data] auth=Bearer t custom=c", "/echo"},
      {"308 keeps method and body", "POST", "/status/308?to=/echo", "data", 200,
       "POST [data] auth=Bearer t custom=c", "/echo"},
      {"another host gets no Authorization", "GET", "/status/302?to=" + otherHost, "", 200,
       "GET [] auth= custom=c", "/echo"},
      {"redirect without Location is the answer", "GET", "/status/302", "", 302, "", "/status/302"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request request{c.method, server_.url(c.path), {}, c.body};
    request.headers.add("Authorization", "Bearer t");
    request.headers.add("X-Custom", "c");
    const auto response = makeClient({})->send(request);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->statusCode, c.statusCode);
    EXPECT_EQ(response->body, c.responseBody);
    EXPECT_EQ(response->url.substr(response->url.find('/', std::string("http://").size())), c.finalPath);
  }
}

TEST_F(HttpClientRedirects, StopsAtTheTenthRedirect) {
  for (const std::string path : {"/hop/10", "/hop/11"}) {
    SCOPED_TRACE(path);
    const auto response = makeClient({})->send(get(server_.url(path)));
    ASSERT_FALSE(response.has_value());
    // Go names the Location that would have been followed.
    EXPECT_EQ(response.error().message(), path == "/hop/10" ? "Get \"0\": stopped after 10 redirects"
                                                            : "Get \"1\": stopped after 10 redirects");
  }
}

TEST(HttpClient, FailuresNameTheRequestWithoutItsPassword) {
  const std::string closed = "127.0.0.1:" + std::to_string(orvane::testing::unusedLoopbackPort());
  const struct {
    std::string name;
    Request request;
    std::string prefix;
  } cases[] = {
      {"connection refused", get("http://" + closed + "/x"), "Get \"http://" + closed + "/x\": "},
      {"password redacted", Request{"POST", "http://user:secret@" + closed + "/", {}, "b"},
       "Post \"http://user:***@" + closed + "/\": "},
      {"unsupported scheme", get("ftp://" + closed + "/"),
       "Get \"ftp://" + closed + "/\": unsupported protocol scheme \"ftp\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = makeClient({})->send(c.request);
    ASSERT_FALSE(response.has_value());
    EXPECT_TRUE(response.error().message().starts_with(c.prefix)) << response.error().message();
    EXPECT_EQ(response.error().message().find("secret"), std::string::npos);
    EXPECT_EQ(isError(response.error(), ErrUnreachable()), c.name != "unsupported scheme");
    if (c.name != "unsupported scheme") {
      EXPECT_NE(response.error().hint().find("Check that " + closed + " can be reached"), std::string::npos)
          << response.error().hint();
    }
  }
}

// Answers are read into memory: a huge one used to grow the process until
// allocation failed, a stalled one made it wait for ever.
TEST(HttpClient, AnswersAreBoundedInSizeAndStalledTransfersFail) {
  HttpsTestServer server;
  const ClientOptions defaults;
  server.routes().Get("/huge", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(defaults.maxAnswerBytes + 1, 'x'), "text/plain");
  });
  server.routes().Get("/fits", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(defaults.maxAnswerBytes, 'x'), "text/plain");
  });
  server.start();
  const auto huge = makeClient({})->send(get(server.url("/huge")));
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().message(), format("Get \"%s\": answer larger than the limit of %d bytes",
                                           server.url("/huge"), defaults.maxAnswerBytes));
  const auto fits = makeClient({})->send(get(server.url("/fits")));
  ASSERT_TRUE(fits.has_value()) << fits.error().message();
  EXPECT_EQ(fits->body.size(), defaults.maxAnswerBytes);

  // A server that accepts connections (the system does, into its backlog) and never answers.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  ClientOptions impatient;
  impatient.stallSeconds = 1;
  const auto stalled =
      makeClient(impatient)->send(get("http://" + host + "/.well-known/openid-configuration"));
  ::close(listener);
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().message(), "Get \"http://" + host +
                                           "/.well-known/openid-configuration\": " + host +
                                           " sent less than 1 byte per second for 1 seconds; giving up");
}

// Each request has an overall deadline: a server that answers, but slowly
// enough to stay above the stall limit (2 bytes a second of an answer it says
// is a megabyte long), used to keep the program waiting for ever.
TEST(HttpClient, RequestDeadlineEndsSlowAnswersWholeRequestsIncluded) {
  using namespace std::chrono_literals;
  HttpsTestServer server;
  std::atomic<bool> stopping{false};
  server.routes().Get("/drip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1'000'000, "application/json",
                             [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(500ms);
                               return !stopping && sink.write("x", 1);
                             });
  });
  // Three hops of 400 ms each: every one is quick, all of them together are not.
  server.routes().Get(R"(/slow-hop/(\d))", [&](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(400ms);
    const int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content("landed", "text/plain");
    } else {
      res.set_redirect("/slow-hop/" + std::to_string(left - 1));
    }
  });
  server.routes().Get("/quick", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("quick", "text/plain");
  });
  server.start();
  const std::string host = "127.0.0.1:" + std::to_string(server.port());

  const struct {
    std::string name;
    std::string path;
    std::chrono::milliseconds deadline;
    std::string wantError;  // empty: the request succeeds
  } cases[] = {
      {"2 bytes a second", "/drip", 1500ms,
       host + " did not answer in full within the request deadline of 1500 milliseconds; giving up"},
      {"redirects share one deadline", "/slow-hop/2", 1000ms,
       host + " did not answer in full within the request deadline of 1 seconds; giving up"},
      {"no deadline lets slow hops finish", "/slow-hop/2", 0ms, ""},
      {"a quick answer within the deadline", "/quick", 1000ms, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientOptions options;
    options.requestDeadline = c.deadline;
    const auto began = std::chrono::steady_clock::now();
    const auto response = makeClient(options)->send(get(server.url(c.path)));
    const auto took = std::chrono::steady_clock::now() - began;
    if (c.wantError.empty()) {
      ASSERT_TRUE(response.has_value()) << response.error().message();
      EXPECT_EQ(response->statusCode, 200);
      continue;
    }
    ASSERT_FALSE(response.has_value());
    EXPECT_TRUE(response.error().message().starts_with("Get \"" + server.url("")))
        << response.error().message();
    EXPECT_TRUE(response.error().message().ends_with(": " + c.wantError)) << response.error().message();
    // It ends at the deadline, not at the stall limit or the answer's end.
    EXPECT_GE(took, c.deadline);
  }
  stopping = true;
}

// Requests through one client share its connection to a host: a refresh asks
// for the discovery document and then the token, and used to connect twice.
TEST(HttpClient, RequestsToOneHostShareAConnection) {
  HttpsTestServer server;
  std::mutex mutex;
  std::set<int> clientPorts;  // one per connection
  server.routes().Get("/hello", [&](const httplib::Request& req, httplib::Response& res) {
    const std::lock_guard lock(mutex);
    clientPorts.insert(req.remote_port);
    res.set_content("hello", "text/plain");
  });
  server.routes().Post("/token", [&](const httplib::Request& req, httplib::Response& res) {
    const std::lock_guard lock(mutex);
    clientPorts.insert(req.remote_port);
    res.set_content(R"({"access_token":"a"})", "application/json");
  });
  // The server would end a connection after five requests or five idle seconds.
  server.routes().set_keep_alive_max_count(100);
  server.routes().set_keep_alive_timeout(300);
  server.start();
  const auto client = makeClient({});
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(client->send(get(server.url("/hello"))).has_value());
    const auto posted = client->send(Request{"POST", server.url("/token"), {}, "grant_type=refresh_token"});
    ASSERT_TRUE(posted.has_value()) << posted.error().message();
    EXPECT_EQ(posted->body, R"({"access_token":"a"})");
  }
  const std::lock_guard lock(mutex);
  EXPECT_EQ(clientPorts.size(), 1U);
}

TEST(HttpClient, StatusCarriesTheReason) {
  HttpsTestServer server;
  server.routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server.start();
  const auto response = makeClient({})->send(get(server.url("/missing")));
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->statusCode, 404);
  EXPECT_EQ(response->status, "404 Not Found");

  const std::pair<int, std::string> texts[] = {
      {200, "OK"}, {400, "Bad Request"}, {418, "I'm a teapot"}, {503, "Service Unavailable"}, {599, ""}};
  for (const auto& [code, text] : texts) EXPECT_EQ(statusText(code), text) << code;
}

// A connection opened by the caller, with the certificate checked against a
// name other than the URL's host (as through a port-forward tunnel).
TEST(HttpClient, CallerOpenedConnectionWithExpectedServerName) {
  const TestCertificateAuthority authority;
  HttpsTestServer server(authority.issue({"sts.internal"}));
  serveHello(server);
  const int port = server.port();
  const OpenSocketFunction connectToServer = [port]() -> Result<int> {
    const int fd = orvane::testing::connectLoopback(port);
    if (fd < 0) return fail("tunnel refused");
    return fd;
  };
  const Error tunnelDown("tunnel is down");
  const OpenSocketFunction failing = [&]() -> Result<int> { return fail(tunnelDown); };
  // The URL names a port nothing listens on: only the caller's socket reaches the server.
  const std::string url =
      "https://127.0.0.1:" + std::to_string(orvane::testing::unusedLoopbackPort()) + "/hello";

  const auto tunnelled = [&](OpenSocketFunction open, std::optional<std::string> serverName) {
    ClientOptions options = trusting(TrustMode::caBundleOnly, authority.certPem());
    options.openSocket = std::move(open);
    options.expectedServerName = std::move(serverName);
    return options;
  };
  const struct {
    std::string name;
    OpenSocketFunction open;
    std::optional<std::string> serverName;
    bool accepted;
  } cases[] = {
      {"expected name matches", connectToServer, "sts.internal", true},
      {"URL host checked when no name is given", connectToServer, std::nullopt, false},
      {"expected name differs", connectToServer, "other.internal", false},
      {"opening fails", failing, "sts.internal", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = makeClient(tunnelled(c.open, c.serverName))->send(get(url));
    ASSERT_EQ(response.has_value(), c.accepted) << (response ? response->status : response.error().message());
    if (c.accepted) {
      EXPECT_EQ(response->body, "hello");
    }
  }
  const auto failed = makeClient(tunnelled(failing, std::nullopt))->send(get(url));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(isError(failed.error(), tunnelDown));
  EXPECT_EQ(failed.error().message(), "Get \"" + url + "\": tunnel is down");
}

TEST(HttpClient, LogsEachRequestByVerbosityWithoutItsSecrets) {
  HttpsTestServer server;
  server.routes().Get("/start", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "session=cookie-secret");
    res.set_redirect("/next?token=location-secret");
  });
  server.routes().Get("/next", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("body-secret", "text/plain");
  });
  server.start();
  Request request = get(server.url("/start?code=query-secret&state") + "#fragment-secret");
  request.headers.add("Accept", "application/json");
  request.headers.add("Authorization", "Bearer authorization-secret");
  request.headers.add("Cookie", "c=cookie-header-secret");
  request.headers.add("X-Amz-Security-Token", "session-token-secret");
  const std::string start = server.url("/start?code=REDACTED&state");
  const std::string next = server.url("/next?token=REDACTED");

  struct Case {
    int verbosity;
    std::vector<std::string> want;     // in this order
    std::vector<std::string> wantNot;  // anywhere
  };
  const std::vector<Case> cases = {
      {0, {}, {"GET"}},
      {1,
       {"GET " + start + " 302 Found in ", " milliseconds\n", "GET " + next + " 200 OK in "},
       {"Headers:", "application/json"}},
      {4,
       {"Request Headers:\n    Accept: application/json\n    Authorization: REDACTED\n    Cookie: REDACTED\n"
        "    X-Amz-Security-Token: REDACTED\n",
        "GET " + start + " 302 Found in ", "Response Headers:\n", "    Location: /next?token=REDACTED\n",
        "    Set-Cookie: REDACTED\n", "GET " + next + " 200 OK in "},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verbosity);
    std::ostringstream log;
    const FixedClock clock(std::chrono::sys_seconds{});
    Logger logger(log, clock);
    logger.setVerbosity(c.verbosity);
    const auto response = makeClient({.useEnvironmentProxy = false, .logger = &logger})->send(request);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->body, "body-secret");
    const std::string text = log.str();
    std::size_t at = 0;
    for (const auto& piece : c.want) {
      const auto found = text.find(piece, at);
      ASSERT_NE(found, std::string::npos) << piece << "\nin\n" << text;
      at = found + piece.size();
    }
    if (c.want.empty()) {
      EXPECT_EQ(text, "");
    }
    for (const auto& piece : c.wantNot) {
      EXPECT_EQ(text.find(piece), std::string::npos) << piece;
    }
    for (const char* secret :
         {"query-secret", "fragment-secret", "authorization-secret", "cookie-secret", "cookie-header-secret",
          "session-token-secret", "location-secret", "body-secret"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    }
  }
}

TEST(HttpClient, RedactedURLKeepsNamesAndDropsValues) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h/p", "https://h/p"},
      {"https://h:8443/cb?code=abc&state=x%20y", "https://h:8443/cb?code=REDACTED&state=REDACTED"},
      {"https://u:pw@h/?flag&x=", "https://u:***@h/?flag&x=REDACTED"},
      {"http://h/#frag", "http://h/"},
      {"::not a url", "(a URL that does not parse)"},
  };
  for (const auto& [input, want] : cases) {
    EXPECT_EQ(redactedURL(input), want) << input;
  }
}

}  // namespace
}  // namespace orvane::http
