#include "platform/loopback_server.hpp"

#include <dlfcn.h>
#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "platform/format.hpp"
#include "platform/http_listener.hpp"
#include "platform/program_layout.hpp"

namespace orvane::loopback {
namespace {

// The largest request body read, as Go's form parsing allows.
constexpr std::size_t kMaxRequestBodyBytes = 10 << 20;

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

struct LoopbackServer::Listener {
  std::unique_ptr<HttpListener> server;
  std::thread thread;
  std::atomic<bool> finished{false};
};

namespace {

// Loads the listener module beside the full program (platform/program_layout.hpp).
Result<MakeHttpListener> loadListenerModule() {
  const auto self = layout::runningExecutablePath();
  const auto path = self ? layout::besideFullProgram(*self, kListenerModuleName) : std::nullopt;
  if (!path) {
    return fail(format("unable to start the loopback server: %s not found beside %s", kListenerModuleName,
                       self.value_or("the program")));
  }
  // Never closed: the listener stays loaded for the rest of the process.
  void* module = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  const char* reason = module == nullptr ? ::dlerror() : nullptr;
  void* entry = module != nullptr ? ::dlsym(module, kListenerEntryPoint) : nullptr;
  if (entry == nullptr) {
    return fail(format("unable to start the loopback server: unable to load %s: %s", *path,
                       reason != nullptr ? reason : "its entry point is missing"));
  }
  return reinterpret_cast<MakeHttpListener>(entry);
}

std::atomic<MakeHttpListener> linkedListener{nullptr};

Result<MakeHttpListener> listenerModule() {
  if (const MakeHttpListener linked = linkedListener.load()) return linked;
  static std::once_flag once;
  static std::optional<Result<MakeHttpListener>> loaded;
  std::call_once(once, [] { loaded = loadListenerModule(); });
  return *loaded;
}

ServerRequest toServerRequest(const ListenerRequest& in) {
  ServerRequest out;
  out.method = in.method;
  out.path = in.path;
  if (const std::size_t question = in.target.find('?'); question != std::string::npos) {
    out.rawQuery = in.target.substr(question + 1);
  }
  for (const auto& [name, value] : in.headers) out.headers.add(name, value);
  out.body = in.body;
  return out;
}

void fromServerResponse(const ServerResponse& in, ListenerResponse& out) {
  out.status = in.status;
  for (const auto& [name, value] : in.headers.fields()) {
    if (strcasecmp(name.c_str(), "Content-Type") == 0) {
      out.contentType = value;
    } else {
      out.headers.emplace_back(name, value);
    }
  }
  out.body = in.body;
}

}  // namespace

void useLinkedListener(MakeHttpListener make) {
  linkedListener.store(make);
}

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(Router router, int port,
                                                              ServeErrorHandler onServeError) {
  if (port < 0 || port > 65535) {
    return fail(format("unable to listen on 127.0.0.1:%d : invalid port", port));
  }
  std::unique_ptr<LoopbackServer> self(new LoopbackServer());
  self->router_ = std::make_shared<const Router>(std::move(router));
  const auto makeListener = [&self]() { return LoopbackServer::makeListener(self->router_); };
  TRY_ASSIGN(auto ipv4, makeListener());
  errno = 0;
  if (port == 0) {
    const int chosen = ipv4->server->bindToAnyPort("127.0.0.1");
    if (chosen <= 0) return fail(format("unable to listen on 127.0.0.1:0 : %s", std::strerror(errno)));
    self->port_ = chosen;
  } else {
    if (!ipv4->server->bindToPort("127.0.0.1", port)) {
      const int reason = errno;
      Error err(format("unable to listen on 127.0.0.1:%d : %s", port, std::strerror(reason)));
      if (reason == EADDRINUSE) {
        err = err.withHint(
            format("Another program is using port %d, perhaps an earlier sign-in still waiting for "
                   "its browser. End it (\"ss -ltnp 'sport = :%d'\" shows which) and try again.",
                   port, port));
      } else if (reason == EACCES) {
        err = err.withHint(
            format("Port %d needs privileges this user lacks; ports from 1024 up need none.", port));
      }
      return fail(err);
    }
    self->port_ = port;
  }
  self->listeners_.push_back(std::move(ipv4));
  // The browser may resolve "localhost" to ::1; listen there too when the
  // interface exists. Its absence is not an error.
  TRY_ASSIGN(auto ipv6, makeListener());
  if (ipv6->server->bindToPort("::1", self->port_)) self->listeners_.push_back(std::move(ipv6));

  self->serveInBackground(onServeError);
  return self;
}

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::startOnFirst(
    Router router, const std::vector<std::string>& addresses, ServeErrorHandler onServeError) {
  std::unique_ptr<LoopbackServer> self(new LoopbackServer());
  self->router_ = std::make_shared<const Router>(std::move(router));
  Error lastError("unable to listen: no address given");
  for (const std::string& address : addresses) {
    TRY_ASSIGN(auto listener, makeListener(self->router_));
    errno = 0;
    const int chosen = listener->server->bindToAnyPort(address);
    if (chosen <= 0) {
      const std::string shown = address.find(':') == std::string::npos ? address : "[" + address + "]";
      lastError = Error(format("unable to listen on %s:0 : %s", shown, std::strerror(errno)));
      continue;
    }
    self->port_ = chosen;
    self->address_ = address;
    self->listeners_.push_back(std::move(listener));
    self->serveInBackground(onServeError);
    return self;
  }
  return fail(lastError);
}

Result<std::unique_ptr<LoopbackServer::Listener>> LoopbackServer::makeListener(
    std::shared_ptr<const Router> routes) {
  TRY_ASSIGN(const MakeHttpListener make, listenerModule());
  const ListenerServe serve = [routes](const ListenerRequest* request, std::exception_ptr failure,
                                       ListenerResponse& answer) {
    ServerResponse response;
    if (request == nullptr) {
      routes->failed(std::move(failure), response);
    } else {
      std::optional<ServerRequest> converted;
      try {
        converted = toServerRequest(*request);
      } catch (...) {
        routes->failed(std::current_exception(), response);
      }
      if (converted) routes->serve(*converted, response);
    }
    try {
      fromServerResponse(response, answer);
    } catch (...) {
      // Memory is short: a bare 500 is all that can be done here.
      answer = ListenerResponse();
      answer.status = 500;
    }
  };
  auto listener = std::make_unique<Listener>();
  listener->server.reset(make(kListenerInterfaceVersion, serve, kMaxRequestBodyBytes));
  if (!listener->server) {
    return fail(format("unable to start the loopback server: %s is of another build", kListenerModuleName));
  }
  return listener;
}

void LoopbackServer::serveInBackground(const ServeErrorHandler& onServeError) {
  for (auto& listener : listeners_) {
    Listener* raw = listener.get();
    raw->thread = std::thread([raw, onServeError] {
      const bool stoppedCleanly = raw->server->listenAfterBind();
      raw->finished = true;
      if (!stoppedCleanly && onServeError) onServeError(Error("the server stopped accepting connections"));
    });
  }
}

void LoopbackServer::shutdown() {
  for (auto& listener : listeners_) {
    if (!listener->thread.joinable()) continue;
    // stop() only acts on a running server: wait until serving has begun.
    while (!listener->server->isRunning() && !listener->finished) std::this_thread::yield();
    listener->server->stop();
    listener->thread.join();
  }
}

LoopbackServer::~LoopbackServer() {
  shutdown();
}

}  // namespace orvane::loopback
