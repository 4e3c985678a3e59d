#include "platform/loopback_server.hpp"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <event2/listener.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "platform/format.hpp"

namespace orvane::loopback {
namespace {

// The largest request body read, as Go's form parsing allows (413 beyond).
constexpr ev_ssize_t kMaxRequestBodyBytes = 10 << 20;
// The largest request line and header block read, as Go's server allows.
constexpr ev_ssize_t kMaxHeaderBytes = 1 << 20;
// A connection that neither sends nor takes anything for this long is closed:
// idle keep-alive connections, half-open ones and senders that stopped.
constexpr int kIdleSeconds = 5;
// How long shutdown waits for answers still being sent.
constexpr timeval kDrainTime{1, 0};
// How long accepting pauses when the process has run out of descriptors.
constexpr timeval kAcceptPause{0, 50'000};

}  // namespace

void ServerResponse::text(int statusCode, std::string content) {
  status = statusCode;
  headers.set("Content-Type", "text/plain; charset=utf-8");
  body = std::move(content);
}

void ServerResponse::redirect(const std::string& location, int statusCode) {
  status = statusCode;
  headers.set("Location", location);
  headers.set("Content-Type", "text/html; charset=utf-8");
  body.clear();
}

Result<void> Router::handle(const std::string& pattern, Handler handler) {
  if (pattern.empty() || pattern.front() != '/')
    return fail(format("invalid route %q: must begin with \"/\"", pattern));
  for (const char c : pattern) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '?' || c == '#') {
      return fail(format("invalid route %q: holds a character that no request path can", pattern));
    }
  }
  for (const auto& route : routes_) {
    if (route.first == pattern) return fail(format("route %q is registered twice", pattern));
  }
  routes_.emplace_back(pattern, std::move(handler));
  return ok();
}

namespace {

// The error of a handler that threw the current exception.
Error handlerFailure(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(std::move(thrown));
  } catch (const std::bad_alloc&) {
    return Error("the callback handler failed: out of memory");
  } catch (const std::exception& e) {
    return Error(format("the callback handler failed: %s", e.what()));
  } catch (...) {
    return Error("the callback handler failed");
  }
}

}  // namespace

void Router::failed(std::exception_ptr thrown, ServerResponse& response) const noexcept {
  response.status = 500;
  try {
    // The error is built once the handler has unwound and released its memory.
    const Error failure = handlerFailure(std::move(thrown));
    response = ServerResponse();
    response.text(500, "Internal Server Error\n");
    if (onFailure_) onFailure_(failure, response);
  } catch (...) {
    // Memory is still short: a bare 500 is all that can be done here.
    response.status = 500;
  }
}

void Router::serve(const ServerRequest& request, ServerResponse& response) const noexcept {
  try {
    route(request, response);
  } catch (...) {
    failed(std::current_exception(), response);
  }
}

void Router::route(const ServerRequest& request, ServerResponse& response) const {
  const Handler* chosen = nullptr;
  std::size_t chosenLength = 0;
  for (const auto& [pattern, handler] : routes_) {
    if (pattern == request.path) {
      chosen = &handler;
      break;
    }
    if (pattern.back() == '/' && request.path.starts_with(pattern) && pattern.size() > chosenLength) {
      chosen = &handler;
      chosenLength = pattern.size();
    }
  }
  if (chosen == nullptr) {
    response.text(404, "404 page not found\n");
    return;
  }
  (*chosen)(request, response);
}

// One event loop serves every listening socket of a server, on a thread of its
// own. Connections cost a descriptor and a little memory each, never a
// thread: a flood of requests, half-open connections or slow senders only
// waits its turn beside the browser's request, and idle ones are closed.
struct LoopbackServer::Loop {
  std::shared_ptr<const Router> router;
  event_base* base = nullptr;
  evhttp* http = nullptr;
  std::vector<evhttp_bound_socket*> sockets;
  // shutdown() writes a byte into the pipe; the loop reads it and stops.
  int stopPipe[2] = {-1, -1};
  event* stopRequested = nullptr;
  event* acceptAgain = nullptr;
  event* drainOver = nullptr;
  // Answers handed to libevent and not yet written out, and whether the loop
  // ends once they are.
  std::size_t answersInFlight = 0;
  bool draining = false;
  std::thread thread;

  Loop() = default;
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  ~Loop() {
    // Closes the listening sockets and every connection.
    if (http != nullptr) evhttp_free(http);
    for (event* e : {stopRequested, acceptAgain, drainOver}) {
      if (e != nullptr) event_free(e);
    }
    if (base != nullptr) event_base_free(base);
    for (const int fd : stopPipe) {
      if (fd >= 0) ::close(fd);
    }
  }
};

namespace {

using Loop = LoopbackServer::Loop;

// The loop the current thread runs: the accept error callback's way back to
// it (evhttp keeps its listeners' callback argument for itself).
thread_local Loop* servingLoop = nullptr;

const char* methodName(evhttp_cmd_type command) {
  switch (command) {
    case EVHTTP_REQ_GET: return "GET";
    case EVHTTP_REQ_POST: return "POST";
    case EVHTTP_REQ_HEAD: return "HEAD";
    case EVHTTP_REQ_PUT: return "PUT";
    case EVHTTP_REQ_DELETE: return "DELETE";
    case EVHTTP_REQ_OPTIONS: return "OPTIONS";
    case EVHTTP_REQ_TRACE: return "TRACE";
    case EVHTTP_REQ_CONNECT: return "CONNECT";
    case EVHTTP_REQ_PATCH: return "PATCH";
  }
  return "";
}

ServerRequest readRequest(evhttp_request* in) {
  ServerRequest out;
  out.method = methodName(evhttp_request_get_command(in));
  const char* target = evhttp_request_get_uri(in);
  const std::string_view raw = target != nullptr ? target : "";
  if (const std::size_t question = raw.find('?'); question != std::string_view::npos) {
    out.rawQuery = raw.substr(question + 1);
  }
  const evhttp_uri* uri = evhttp_request_get_evhttp_uri(in);
  const char* path = uri != nullptr ? evhttp_uri_get_path(uri) : nullptr;
  if (path != nullptr) {
    std::size_t length = 0;
    char* decoded = evhttp_uridecode(path, 0, &length);
    if (decoded == nullptr) throw std::bad_alloc();
    out.path.assign(decoded, length);
    std::free(decoded);
  }
  const evkeyvalq* headers = evhttp_request_get_input_headers(in);
  for (const evkeyval* field = headers->tqh_first; field != nullptr; field = field->next.tqe_next) {
    out.headers.add(field->key, field->value);
  }
  evbuffer* body = evhttp_request_get_input_buffer(in);
  out.body.resize(evbuffer_get_length(body));
  if (!out.body.empty() && evbuffer_copyout(body, out.body.data(), out.body.size()) < 0)
    throw std::bad_alloc();
  return out;
}

void answerWritten(evhttp_request* /*request*/, void* argument) {
  Loop& loop = *static_cast<Loop*>(argument);
  --loop.answersInFlight;
  if (loop.draining && loop.answersInFlight == 0) event_base_loopbreak(loop.base);
}

// Hands `response` to libevent; a field it refuses (a line break in a value)
// is left out, and an answer that cannot be built becomes a bare 500.
void sendResponse(Loop& loop, evhttp_request* request, const ServerResponse& response) {
  evkeyvalq* headers = evhttp_request_get_output_headers(request);
  evbuffer* body = evhttp_request_get_output_buffer(request);
  bool typed = false;
  for (const auto& [name, value] : response.headers.fields()) {
    if (evhttp_add_header(headers, name.c_str(), value.c_str()) == 0) {
      typed = typed || strcasecmp(name.c_str(), "Content-Type") == 0;
    }
  }
  if (!typed) evhttp_add_header(headers, "Content-Type", "text/plain; charset=utf-8");
  int status = response.status;
  if (evbuffer_add(body, response.body.data(), response.body.size()) != 0) {
    evbuffer_drain(body, evbuffer_get_length(body));
    evhttp_clear_headers(headers);
    status = 500;
  }
  ++loop.answersInFlight;
  evhttp_request_set_on_complete_cb(request, answerWritten, &loop);
  evhttp_send_reply(request, status, nullptr, nullptr);
}

void serveRequest(evhttp_request* request, void* argument) {
  Loop& loop = *static_cast<Loop*>(argument);
  ServerResponse response;
  std::optional<ServerRequest> read;
  try {
    read = readRequest(request);
  } catch (...) {
    loop.router->failed(std::current_exception(), response);
  }
  if (read) loop.router->serve(*read, response);
  sendResponse(loop, request, response);
}

// accept() failed for a reason other than a connection that went away before
// it was taken. Out of descriptors or memory (a flood of connections), the
// listeners pause briefly and then take connections again; nothing else stops
// them either.
void acceptFailed(evconnlistener* listener, void* /*argument*/) {
  const int reason = EVUTIL_SOCKET_ERROR();
  if (servingLoop == nullptr) return;
  if (reason == EMFILE || reason == ENFILE || reason == ENOBUFS || reason == ENOMEM) {
    evconnlistener_disable(listener);
    event_add(servingLoop->acceptAgain, &kAcceptPause);
  }
}

void resumeAccepting(evutil_socket_t /*fd*/, short /*events*/, void* argument) {
  const Loop& loop = *static_cast<Loop*>(argument);
  for (evhttp_bound_socket* socket : loop.sockets)
    evconnlistener_enable(evhttp_bound_socket_get_listener(socket));
}

void stopServing(evutil_socket_t fd, short /*events*/, void* argument) {
  Loop& loop = *static_cast<Loop*>(argument);
  char byte = 0;
  while (::read(fd, &byte, 1) > 0) {
  }
  if (loop.draining) return;
  loop.draining = true;
  for (evhttp_bound_socket* socket : loop.sockets) evhttp_del_accept_socket(loop.http, socket);
  loop.sockets.clear();
  if (loop.answersInFlight == 0) {
    event_base_loopbreak(loop.base);
  } else {
    event_add(loop.drainOver, &kDrainTime);
  }
}

void endLoop(evutil_socket_t /*fd*/, short /*events*/, void* argument) {
  event_base_loopbreak(static_cast<Loop*>(argument)->base);
}

void quietLibevent(int /*severity*/, const char* /*message*/) {}

Result<std::unique_ptr<Loop>> newLoop(std::shared_ptr<const Router> router) {
  static std::once_flag quiet;
  // libevent's own messages would go to standard error.
  std::call_once(quiet, [] { event_set_log_callback(quietLibevent); });
  auto loop = std::make_unique<Loop>();
  loop->router = std::move(router);
  const auto failed = [](const char* what) {
    return fail(format("unable to start the loopback server: %s: %s", what, std::strerror(errno)));
  };
  if (::pipe2(loop->stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return failed("pipe");
  loop->base = event_base_new();
  if (loop->base == nullptr) return failed("event_base_new");
  loop->http = evhttp_new(loop->base);
  loop->stopRequested =
      event_new(loop->base, loop->stopPipe[0], EV_READ | EV_PERSIST, stopServing, loop.get());
  loop->acceptAgain = evtimer_new(loop->base, resumeAccepting, loop.get());
  loop->drainOver = evtimer_new(loop->base, endLoop, loop.get());
  if (loop->http == nullptr || loop->stopRequested == nullptr || loop->acceptAgain == nullptr ||
      loop->drainOver == nullptr || event_add(loop->stopRequested, nullptr) != 0) {
    return failed("libevent");
  }
  evhttp_set_allowed_methods(loop->http, EVHTTP_REQ_GET | EVHTTP_REQ_POST | EVHTTP_REQ_HEAD | EVHTTP_REQ_PUT |
                                             EVHTTP_REQ_DELETE | EVHTTP_REQ_OPTIONS | EVHTTP_REQ_TRACE |
                                             EVHTTP_REQ_CONNECT | EVHTTP_REQ_PATCH);
  evhttp_set_max_body_size(loop->http, kMaxRequestBodyBytes);
  evhttp_set_max_headers_size(loop->http, kMaxHeaderBytes);
  evhttp_set_timeout(loop->http, kIdleSeconds);
  evhttp_set_gencb(loop->http, serveRequest, loop.get());
  return loop;
}

// Listens on `address` at `port` (0: any) and serves there: the port, or -1
// with errno set. The socket is this server's alone (SO_REUSEADDR lets a login
// rebind its port at once after the last one; no SO_REUSEPORT) and is not
// inherited by the programs we start.
int listenOn(Loop& loop, const std::string& address, int port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const bool ipv6 = address.find(':') != std::string::npos;
  if (ipv6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr) != 1) return errno = EINVAL, -1;
    length = sizeof in6;
  } else {
    auto& in4 = reinterpret_cast<sockaddr_in&>(storage);
    in4.sin_family = AF_INET;
    in4.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &in4.sin_addr) != 1) return errno = EINVAL, -1;
    length = sizeof in4;
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (ipv6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    const int reason = errno;
    ::close(fd);
    return errno = reason, -1;
  }
  evhttp_bound_socket* socket = evhttp_accept_socket_with_handle(loop.http, fd);
  if (socket == nullptr) {
    ::close(fd);
    return errno = ENOMEM, -1;
  }
  evconnlistener_set_error_cb(evhttp_bound_socket_get_listener(socket), acceptFailed);
  loop.sockets.push_back(socket);
  const in_port_t bound = ipv6 ? reinterpret_cast<const sockaddr_in6&>(storage).sin6_port
                               : reinterpret_cast<const sockaddr_in&>(storage).sin_port;
  return ntohs(bound);
}

void serveInBackground(Loop& loop, ServeErrorHandler onServeError) {
  loop.thread = std::thread([&loop, onServeError = std::move(onServeError)] {
    // A peer that closed its end makes a write fail with EPIPE instead of
    // raising SIGPIPE in a program that has not ignored the signal (programs
    // that link the identity client library). The signal is directed at the
    // writing thread, this one.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    servingLoop = &loop;
    const int ended = event_base_dispatch(loop.base);
    if (ended != 0 && !loop.draining && onServeError) {
      onServeError(Error("the server stopped accepting connections"));
    }
  });
}

}  // namespace

LoopbackServer::LoopbackServer() = default;

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(Router router, int port,
                                                              ServeErrorHandler onServeError) {
  if (port < 0 || port > 65535) {
    return fail(format("unable to listen on 127.0.0.1:%d : invalid port", port));
  }
  std::unique_ptr<LoopbackServer> self(new LoopbackServer());
  TRY_ASSIGN(self->loop_, newLoop(std::make_shared<const Router>(std::move(router))));
  const int chosen = listenOn(*self->loop_, "127.0.0.1", port);
  if (chosen <= 0) {
    const int reason = errno;
    Error err(format("unable to listen on 127.0.0.1:%d : %s", port, std::strerror(reason)));
    if (reason == EADDRINUSE && port != 0) {
      err = err.withHint(
          format("Another program is using port %d, perhaps an earlier sign-in still waiting for "
                 "its browser. End it (\"ss -ltnp 'sport = :%d'\" shows which) and try again.",
                 port, port));
    } else if (reason == EACCES && port != 0) {
      err = err.withHint(
          format("Port %d needs privileges this user lacks; ports from 1024 up need none.", port));
    }
    return fail(err);
  }
  self->port_ = chosen;
  // The browser may resolve "localhost" to ::1; listen there too when the
  // interface exists. Its absence is not an error.
  listenOn(*self->loop_, "::1", self->port_);
  serveInBackground(*self->loop_, std::move(onServeError));
  return self;
}

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::startOnFirst(
    Router router, const std::vector<std::string>& addresses, ServeErrorHandler onServeError) {
  std::unique_ptr<LoopbackServer> self(new LoopbackServer());
  TRY_ASSIGN(self->loop_, newLoop(std::make_shared<const Router>(std::move(router))));
  Error lastError("unable to listen: no address given");
  for (const std::string& address : addresses) {
    const int chosen = listenOn(*self->loop_, address, 0);
    if (chosen <= 0) {
      const std::string shown = address.find(':') == std::string::npos ? address : "[" + address + "]";
      lastError = Error(format("unable to listen on %s:0 : %s", shown, std::strerror(errno)));
      continue;
    }
    self->port_ = chosen;
    self->address_ = address;
    serveInBackground(*self->loop_, std::move(onServeError));
    return self;
  }
  return fail(lastError);
}

void LoopbackServer::shutdown() {
  if (!loop_) return;
  if (loop_->thread.joinable()) {
    const char byte = 0;
    while (::write(loop_->stopPipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
    loop_->thread.join();
  }
  loop_.reset();
}

LoopbackServer::~LoopbackServer() {
  shutdown();
}

}  // namespace orvane::loopback
