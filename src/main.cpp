// kubectl-orvane: logs users in to Kubernetes clusters and serves kubectl as its
// exec credential plugin.
#include <iostream>
#include <string>
#include <vector>

#include "app/app.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return orvane::app::run(args, std::cout, std::cerr);
}
