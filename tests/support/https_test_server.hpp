// A local HTTP or HTTPS server for tests, on 127.0.0.1 and a port the system
// chooses, serving on its own thread until stopped.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "support/tls_fixture.hpp"

namespace orvane::testing {

class HttpsTestServer {
 public:
  // A plain HTTP server.
  HttpsTestServer();
  // An HTTPS server presenting `identity` (certificate and key PEM).
  explicit HttpsTestServer(const CertifiedKey& identity);
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;
  // Stops the server.
  ~HttpsTestServer();

  // The routes: register handlers (Get, Post, ...) before start().
  httplib::Server& routes() { return *server_; }

  // Binds 127.0.0.1 on a free port and serves on a thread of its own. When it
  // returns, connections are accepted. Throws std::runtime_error on failure.
  void start();
  // Stops serving and joins the thread; safe to call more than once.
  void stop();

  int port() const { return port_; }
  // "SCHEME://HOST:PORT" followed by `path`; `host` only names the server in
  // the URL (it must resolve to 127.0.0.1, or be reached through a proxy).
  std::string url(std::string_view path = "/", std::string_view host = "127.0.0.1") const;

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace orvane::testing
