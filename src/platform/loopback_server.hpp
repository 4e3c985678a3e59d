// A small HTTP server on the loopback interface for browser callbacks: path
// routes, serving on a thread of its own, graceful shutdown, and a one-value
// hand-over from the handlers to the waiting caller. HTTP/1.1 itself is
// libevent's (evhttp), linked into the program.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/http_client.hpp"

namespace orvane::loopback {

// A request as the handlers see it.
struct ServerRequest {
  std::string method;
  std::string path;      // decoded
  std::string rawQuery;  // as received, without the '?'
  http::Headers headers;
  std::string body;
};

// The answer a handler fills in. The default is an empty 200.
struct ServerResponse {
  int status = 200;
  http::Headers headers;
  std::string body;

  // A plain-text answer.
  void text(int statusCode, std::string content);
  // A redirect to `location` (302 unless told otherwise).
  void redirect(const std::string& location, int statusCode = 302);
};

using Handler = std::function<void(const ServerRequest&, ServerResponse&)>;

// Told of a request that could not be served because a handler (or the
// server's own reading of the request) threw, an allocation failure above
// all. `response` has been reset to a 500; the handler fills in the page the
// user should see and hands the error to whoever waits for the outcome.
using FailureHandler = std::function<void(const Error& failure, ServerResponse& response)>;

// Routes by path. A route that ends with "/" matches every path below it; any
// other route matches its own path only; the exact route wins over a prefix
// route, and the longest prefix route over shorter ones.
class Router {
 public:
  // Adds a route. Fails when the pattern does not begin with "/", holds
  // characters that never reach a request path (control characters, '?', '#'),
  // or was added before.
  Result<void> handle(const std::string& pattern, Handler handler);
  // Sets what happens when a handler fails by throwing; without one, such a
  // request gets a bare 500 "Internal Server Error".
  void onFailure(FailureHandler handler) { onFailure_ = std::move(handler); }
  // Runs the handler of the request's path, or answers 404 "404 page not found".
  // A handler that throws is answered through the failure handler; nothing
  // escapes.
  void serve(const ServerRequest& request, ServerResponse& response) const noexcept;
  // Answers `response` as a request that failed with the exception `thrown`.
  void failed(std::exception_ptr thrown, ServerResponse& response) const noexcept;

 private:
  void route(const ServerRequest& request, ServerResponse& response) const;

  std::vector<std::pair<std::string, Handler>> routes_;
  FailureHandler onFailure_;
};

// Keeps the first value offered and hands it to the one who waits. Later
// offers are dropped at once, so a handler never blocks on a full slot.
template <class T>
class FirstResult {
 public:
  // Stores `value` unless a value is already there; true when it was stored.
  bool offer(T value) {
    {
      const std::lock_guard lock(mutex_);
      if (value_) return false;
      value_.emplace(std::move(value));
    }
    ready_.notify_all();
    return true;
  }
  // Blocks until a value was offered and returns it.
  T wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return value_.has_value(); });
    return *value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
};

// Called on a server thread when serving stops for any reason other than
// shutdown().
using ServeErrorHandler = std::function<void(const Error&)>;

class LoopbackServer {
 public:
  // Listens at `port` (0: chosen by the system) on 127.0.0.1, and on ::1 at the
  // same port where that interface exists, and serves `router` on a thread of
  // its own. Only the loopback interface is used: nothing on the network can
  // reach the server. Fails with "unable to listen on 127.0.0.1:PORT : REASON".
  static Result<std::unique_ptr<LoopbackServer>> start(Router router, int port,
                                                       ServeErrorHandler onServeError);

  // Listens on the first of `addresses` (IP address texts, meant to be
  // loopback ones such as "127.0.0.1" then "::1") that can be bound, at a port
  // chosen by the system, and serves `router` there only. Fails with the last
  // address's error: "unable to listen on [::1]:0 : REASON".
  static Result<std::unique_ptr<LoopbackServer>> startOnFirst(Router router,
                                                              const std::vector<std::string>& addresses,
                                                              ServeErrorHandler onServeError);

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  // Shuts down.
  ~LoopbackServer();

  // The port listened on.
  int port() const { return port_; }
  // The IP address listened on first ("127.0.0.1", or "::1" for IPv6).
  const std::string& address() const { return address_; }

  // Stops listening, lets answers being sent finish (for a second at most) and
  // waits for the serving thread. Idempotent.
  void shutdown();

  // What serves the sockets (loopback_server.cpp).
  struct Loop;

 private:
  LoopbackServer();

  std::unique_ptr<Loop> loop_;
  int port_ = 0;
  std::string address_ = "127.0.0.1";
};

}  // namespace orvane::loopback
