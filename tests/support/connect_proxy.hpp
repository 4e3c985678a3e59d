// A tiny HTTP CONNECT proxy for tests. It listens on 127.0.0.1 (a port the
// system chooses), records every "host:port" it is asked to reach, and tunnels
// each one to 127.0.0.1 on the requested port whatever the host name, so a
// proxied request for https://any.name:PORT/ reaches a local test server.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

// A socket connected to `port` on 127.0.0.1, or -1 when it cannot connect.
int connectLoopback(int port);

class ConnectProxy {
 public:
  // Starts listening and serving. Throws std::runtime_error on failure.
  ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;
  ~ConnectProxy();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", the value for HTTPS_PROXY.
  std::string url() const;
  // The CONNECT targets asked for so far, in order.
  std::vector<std::string> targets() const;
  // Closes the listener and every tunnel and joins their threads.
  void stop();

 private:
  void acceptLoop();
  void serve(int client);

  int listener_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;      // guarded by mutex_
  std::vector<std::thread> connections_;  // guarded by mutex_
  std::thread acceptor_;
};

}  // namespace orvane::testing
