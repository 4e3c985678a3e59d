// A long-running test peer (the OpenID provider): started with an argument
// vector and an environment, its first line of standard output read as its
// address, ended by closing its standard input.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvane::testing {

class PeerProcess {
 public:
  // Starts `program` with `args` and `environment` ("NAME=value") and waits for
  // its first output line. Throws std::runtime_error when it cannot start or
  // ends before writing a line; its standard error is the test's.
  PeerProcess(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& environment);
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  // Closes its standard input and waits for it to end.
  ~PeerProcess();

  // The first line it printed, without the newline.
  const std::string& firstLine() const { return firstLine_; }

 private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  std::string firstLine_;
};

// A TCP port on 127.0.0.1 that was free a moment ago (bound with port 0 and
// released), for a redirect URI that must be known before its server starts.
int unusedLoopbackPort();

}  // namespace orvane::testing
