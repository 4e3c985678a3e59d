/*
 * Exercises the routing table, the one-shot result slot and the HTTP server that joins them on
 * 127.0.0.1. Routes and the failure hook are set on a Router, which is then moved into
 * LoopbackServer::start, so they have to be complete before that call. Handlers pass their outcome
 * to the test through a shared FirstResult, whose wait returns the value offered first. The later
 * tests talk to a running server over real sockets, up to a flood of requests among stalled
 * connections.
 */
#include "platform/loopback_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace orvane::loopback {
namespace {

// The reply names the route that was chosen and echoes the path and query as the handler got them,
// so one body comparison shows both the routing and the decoding.
Handler answer(std::string name) {
  return [name](const ServerRequest& request, ServerResponse& response) {
    response.text(200, name + " " + request.path + "?" + request.rawQuery);
  };
}

// An exact route wins over a subtree, and the longer subtree "/cb/" wins over "/". "/login" has no
// final slash and covers only itself, so "/login/x" falls through to the root handler.
TEST(Router, MatchesExactRoutesAndSubtreesOfSlashRoutes) {
  Router router;
  ASSERT_TRUE(router.handle("/login", answer("login")));
  ASSERT_TRUE(router.handle("/", answer("root")));
  ASSERT_TRUE(router.handle("/cb/", answer("cb-tree")));
  ASSERT_TRUE(router.handle("/cb/exact", answer("cb-exact")));
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const std::vector<Case> cases{
      {"/login", 200, "login /login?"},
      {"/login/x", 200, "root /login/x?"},
      {"/other", 200, "root /other?"},
      {"/cb/", 200, "cb-tree /cb/?"},
      {"/cb/deep/er", 200, "cb-tree /cb/deep/er?"},
      {"/cb/exact", 200, "cb-exact /cb/exact?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ServerResponse response;
    // The router is called directly, without a server or a socket.
    router.serve(ServerRequest{"GET", c.path, "", {}, ""}, response);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
  }

  // Without a "/" route there is no fallback, so a path below an exact route gets 404.
  Router exactOnly;
  ASSERT_TRUE(exactOnly.handle("/callback", answer("cb")));
  ServerResponse response;
  exactOnly.serve(ServerRequest{"GET", "/callback/more", "", {}, ""}, response);
  EXPECT_EQ(response.status, 404);
}

TEST(Router, RefusesRoutesItCannotServe) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "must begin with \"/\""},
      {"callback", "must begin with \"/\""},
      {"/a\nb", "holds a character"},
      {"/a?b", "holds a character"},
      {"/login", "route \"/login\" is registered twice"},
  };
  for (const auto& [pattern, error] : cases) {
    SCOPED_TRACE(pattern);
    Router router;
    // Registered first so that the last case is a duplicate; the other patterns are refused for
    // their own form.
    ASSERT_TRUE(router.handle("/login", answer("login")));
    auto added = router.handle(pattern, answer("x"));
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().message().find(error), std::string::npos) << added.error().message();
  }
}

TEST(FirstResult, KeepsTheFirstValueAndNeverBlocksLaterOffers) {
  FirstResult<std::string> slot;
  std::vector<std::thread> threads;
  // The loop counter is captured by value because it changes while the threads start; the slot is
  // shared by reference.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&slot, i] { slot.offer("value " + std::to_string(i)); });
  const std::string first = slot.wait();
  // The threads use the slot by reference and must end before it goes out of scope.
  for (auto& t : threads) t.join();
  // An offer after the first reports false and leaves the value as it was, so a second wait
  // returns the same one.
  EXPECT_FALSE(slot.offer("late"));
  EXPECT_EQ(slot.wait(), first);
  EXPECT_EQ(first.rfind("value ", 0), 0U);
}

// A handler that throws (an allocation failure while reading a huge key set)
// must end the wait for the outcome and show the failure page, never leave the
// login waiting with a bare 500 from the library.
TEST(LoopbackServer, HandsAThrowingHandlersFailureToTheWaitingSide) {
  struct Case {
    std::string path;
    std::function<void()> fault;
    std::string error;
  };
  // An allocation failure has a wording of its own and other standard exceptions add their what()
  // text. The thrown int carries no message, so only the general sentence remains.
  const std::vector<Case> cases{
      {"/alloc", [] { throw std::bad_alloc(); }, "the callback handler failed: out of memory"},
      {"/logic", [] { throw std::length_error("too long"); }, "the callback handler failed: too long"},
      {"/other", [] { throw 42; }, "the callback handler failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The failure hook holds its own reference, so the slot lives as long as either side needs it.
    auto outcome = std::make_shared<FirstResult<Result<void>>>();
    Router router;
    ASSERT_TRUE(router.handle(c.path, [&c](const ServerRequest&, ServerResponse&) { c.fault(); }));
    // The hook does both halves of the job: it fills the page for the browser and offers the error
    // that the wait below returns.
    router.onFailure([outcome](const Error& failure, ServerResponse& response) {
      response.text(500, "failure page");
      outcome->offer(fail(failure));
    });
    // Port 0 lets the system pick a free port, which is read back through port().
    auto server = LoopbackServer::start(std::move(router), 0, nullptr);
    ASSERT_TRUE(server) << server.error().message();
    httplib::Client raw("127.0.0.1", (*server)->port());
    auto answered = raw.Get(c.path);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 500);
    EXPECT_EQ(answered->body, "failure page");
    const Result<void> result = outcome->wait();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
  }
}

TEST(LoopbackServer, ServesRoutesOnLoopbackAndShutsDown) {
  Router router;
  ASSERT_TRUE(router.handle("/callback", answer("cb")));
  ASSERT_TRUE(router.handle("/go", [](const ServerRequest&, ServerResponse& response) {
    response.redirect("http://example.invalid/next?a=1");
  }));
  auto server = LoopbackServer::start(std::move(router), 0, nullptr);
  ASSERT_TRUE(server) << server.error().message();
  const std::string base = "http://127.0.0.1:" + std::to_string((*server)->port());

  auto client = http::makeClient({});
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // The path is decoded before routing, so "%62" becomes "b" and "/call%62ack" reaches
  // "/callback". The query is passed on raw: "%2B" stays encoded and the malformed "%ZZ" is not
  // refused.
  const std::vector<Case> cases{
      {"/callback?state=a%2Bb&code=%ZZ", 200, "cb /callback?state=a%2Bb&code=%ZZ"},
      {"/call%62ack", 200, "cb /callback?"},
      {"/elsewhere", 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto response = client->send(http::Request{"GET", base + c.target, {}, ""});
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->statusCode, c.status);
    EXPECT_EQ(response->body, c.body);
  }
  // The redirect itself, as a browser receives it.
  httplib::Client raw("127.0.0.1", (*server)->port());
  auto redirect = raw.Post("/go", "x", "text/plain");
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 302);
  EXPECT_EQ(redirect->get_header_value("Location"), "http://example.invalid/next?a=1");

  // The port is taken while the server runs.
  auto second = LoopbackServer::start(Router(), (*server)->port(), nullptr);
  ASSERT_FALSE(second);
  // rfind from position 0 tests for a prefix; the system's reason that follows is left unchecked.
  EXPECT_EQ(second.error().message().rfind(
                "unable to listen on 127.0.0.1:" + std::to_string((*server)->port()) + " : ", 0),
            0U)
      << second.error().message();
  const std::string port = std::to_string((*server)->port());
  EXPECT_NE(second.error().hint().find("Another program is using port " + port), std::string::npos)
      << second.error().hint();

  (*server)->shutdown();
  EXPECT_FALSE(client->send(http::Request{"GET", base + "/callback", {}, ""}))
      << "nothing listens after shutdown";
  (*server)->shutdown();  // idempotent
}

// A connection to 127.0.0.1:port (closed when it goes), or -1.
class Connection {
 public:
  explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The limit holds for each recv, not for the whole reply; when it passes, recv returns -1 and
    // readToEnd gives back what came so far.
    const timeval limit{10, 0};  // a server that stopped answering fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      // Marks the failed connection, so that send returns false, readToEnd returns an empty string
      // and the destructor does not close the descriptor twice.
      fd_ = -1;
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
  // could end the whole test program. A partial write counts as failure too.
  bool send(std::string_view bytes) const {
    return fd_ >= 0 &&
           ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Everything the server sends until it closes the connection.
  std::string readToEnd() const {
    // Ends only on a close, an error or the receive timeout, so requests read this way ask for
    // "Connection: close".
    std::string all;
    char buffer[4096];
    for (ssize_t n; fd_ >= 0 && (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, n);
    return all;
  }

 private:
  int fd_;
};

// A request to another path, a connection that never sends a request and a
// sender that trickles one: none of them, by the thousand, keeps the callback
// from being served and its outcome from reaching the waiting side.
TEST(LoopbackServer, KeepsServingTheCallbackThroughFloodsHalfOpenConnectionsAndSlowSenders) {
  auto outcome = std::make_shared<FirstResult<std::string>>();
  Router router;
  ASSERT_TRUE(router.handle("/callback", [outcome](const ServerRequest& request, ServerResponse& response) {
    response.text(200, "signed in");
    outcome->offer(request.rawQuery);
  }));
  auto server = LoopbackServer::start(std::move(router), 0, nullptr);
  ASSERT_TRUE(server) << server.error().message();
  const int port = (*server)->port();

  // Half-open connections held for the whole test, and slow senders that
  // trickle a request line a byte at a time.
  std::vector<std::unique_ptr<Connection>> halfOpen;
  for (int i = 0; i < 500; ++i) {
    halfOpen.push_back(std::make_unique<Connection>(port));
    // Half of the 500 connections stay silent; the other 250 stop in the middle of a header name.
    if (i % 2 == 1) halfOpen.back()->send("GET /slow HTTP/1.1\r\nHo");
  }
  std::atomic<bool> flooding{true};
  std::vector<std::thread> slowSenders;
  for (int i = 0; i < 20; ++i) {
    slowSenders.emplace_back([port, &flooding] {
      Connection slow(port);
      // The header never ends, so the request is never complete. A sender stops when the flag
      // falls or when the server drops its connection.
      if (!slow.send("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ")) return;
      while (flooding && slow.send("a")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
  }

  // Thousands of requests to other paths, each on a connection of its own.
  constexpr int kFloodThreads = 8;
  constexpr int kRequestsEach = 400;
  std::atomic<int> notFound{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < kFloodThreads; ++t) {
    // The thread number is copied because the loop changes it; the atomic counter is shared by all
    // eight threads.
    flood.emplace_back([port, t, &notFound] {
      for (int i = 0; i < kRequestsEach; ++i) {
        Connection connection(port);
        connection.send("GET /other/" + std::to_string(t) + "/" + std::to_string(i) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        if (connection.readToEnd().starts_with("HTTP/1.1 404 ")) ++notFound;
      }
    });
  }
  // The callback, in the middle of the flood.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    Connection callback(port);
    ASSERT_TRUE(callback.connected());
    ASSERT_TRUE(
        callback.send("GET /callback?code=abc HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    const std::string answer = callback.readToEnd();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    EXPECT_TRUE(answer.ends_with("signed in")) << answer;
  }
  // The offer may have come long before this call; wait still returns it.
  EXPECT_EQ(outcome->wait(), "code=abc");
  for (auto& thread : flood) thread.join();
  // Read after the joins, when the count is final: 8 threads times 400 requests make 3200 replies.
  EXPECT_EQ(notFound, kFloodThreads * kRequestsEach) << "every request of the flood is answered";

  // And once more after the flood, with the half-open connections and slow
  // senders still there.
  Connection after(port);
  after.send("GET /other HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(after.readToEnd().starts_with("HTTP/1.1 404 "));
  flooding = false;
  // The senders read the flag by reference, so it is cleared first and they are joined before it
  // goes away. The half-open connections are still held when shutdown is called, which must cope
  // with them.
  for (auto& thread : slowSenders) thread.join();
  (*server)->shutdown();
}

}  // namespace
}  // namespace orvane::loopback
