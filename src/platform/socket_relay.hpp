// Carries a request over a connection the caller opened (a port-forward
// tunnel, say). libcurl cannot take over an already-connected descriptor in
// every version, so the client connects to a private abstract unix socket that
// this relay serves, and the relay copies bytes between that connection and
// the caller's descriptor.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/error.hpp"

namespace orvane::http {

class SocketRelay {
 public:
  // Takes ownership of `connected` (closed when the relay ends) and listens
  // on a fresh abstract unix socket with a random name. Only a connection
  // from this process is accepted, and only one.
  static Result<std::unique_ptr<SocketRelay>> start(int connected);

  SocketRelay(const SocketRelay&) = delete;
  SocketRelay& operator=(const SocketRelay&) = delete;
  // Stops copying, closes every descriptor and joins the relay's thread.
  ~SocketRelay();

  // The abstract socket's name without its leading NUL byte, as
  // CURLOPT_ABSTRACT_UNIX_SOCKET takes it.
  const std::string& name() const { return name_; }

 private:
  SocketRelay() = default;
  void run();

  std::string name_;
  int listener_ = -1;
  int connected_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::thread thread_;
};

}  // namespace orvane::http
