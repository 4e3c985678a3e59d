// The HTTP/1.1 listener under the loopback server. It is cpp-httplib, whose
// shared library initialises OpenSSL as soon as it is loaded; so it lives in
// a module of its own (listener_module/, installed beside the full program)
// that the loopback server loads the first time it starts, and a run that
// serves no browser callback never loads either. Only plain standard types
// cross between the module and the program, which are built together.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::loopback {

// Raised whenever what crosses between the program and the module changes.
inline constexpr int kListenerInterfaceVersion = 1;

// The file name of the module and the name of its one entry point.
inline constexpr const char* kListenerModuleName = "loopback-listener.so";
inline constexpr const char* kListenerEntryPoint = "orvane_make_http_listener";

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct ListenerRequest {
  std::string method;
  std::string path;    // decoded
  std::string target;  // as received, query included
  HeaderFields headers;
  std::string body;
};

struct ListenerResponse {
  int status = 200;
  HeaderFields headers;  // besides Content-Type
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
};

// Answers one request on a serving thread; must not throw. `request` is null
// when the listener could not hand the request over, with the exception that
// stopped it in `failure`.
using ListenerServe = std::function<void(const ListenerRequest* request, std::exception_ptr failure,
                                         ListenerResponse& response)>;

class HttpListener {
 public:
  virtual ~HttpListener() = default;
  // Binds `host` at a port the system chooses: the port, or -1 with errno set.
  virtual int bindToAnyPort(const std::string& host) = 0;
  // Binds `host` at `port`; false with errno set.
  virtual bool bindToPort(const std::string& host, int port) = 0;
  // Serves until stop(); false when serving ended for another reason.
  virtual bool listenAfterBind() = 0;
  virtual bool isRunning() const = 0;
  virtual void stop() = 0;
};

// The entry point: a listener that answers every method and path with
// `serve`, reads bodies up to `maxBodyBytes` (413 beyond), shares its port
// with no other socket and closes idle connections soon. Null when
// `interfaceVersion` is not the module's.
using MakeHttpListener = HttpListener* (*)(int interfaceVersion, ListenerServe serve,
                                           std::size_t maxBodyBytes);

// For a program that links the listener in rather than loading the module
// (the identity client library, used by programs installed anywhere): the
// listener's entry point, to be given to the loopback server before it starts.
void useLinkedListener(MakeHttpListener make);

}  // namespace orvane::loopback

// The entry point, defined by listener_module/httplib_listener.cpp.
extern "C" orvane::loopback::HttpListener* orvane_make_http_listener(int interfaceVersion,
                                                                     orvane::loopback::ListenerServe serve,
                                                                     std::size_t maxBodyBytes);
