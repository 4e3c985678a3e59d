// Running another program directly (never through a shell) and taking what it
// prints on standard output: the seam through which the AWS credential_process
// runs, so that tests can stand in for the program.
#pragma once

#include <string>
#include <vector>

#include "platform/error.hpp"

namespace orvane {

struct ProgramOutput {
  int exitStatus = 0;  // the exit code; 128 + signal number when killed by a signal
  std::string standardOutput;
};

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  // Runs argv[0] (looked up in PATH when it has no "/") with the arguments,
  // sharing this process's standard input, standard error and environment,
  // and returns its standard output once it has exited. An error means it
  // could not be started.
  virtual Result<ProgramOutput> run(const std::vector<std::string>& argv) = 0;
};

}  // namespace orvane
