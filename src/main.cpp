// kubectl-orvane: logs users in to Kubernetes clusters and serves kubectl as its
// exec credential plugin.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "app/app.hpp"

int main(int argc, char** argv) {
  // A write to a socket or pipe whose reader has gone (an API server closing
  // the tunnel, kubectl closing our output) must be an error the code
  // handles, never the silent end of the process. Programs we start get the
  // default action back (process::ChildSignalDefaults).
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return orvane::app::run(args, std::cout, std::cerr);
}
