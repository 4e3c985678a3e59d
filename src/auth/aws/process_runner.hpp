// Running a program directly (never through a shell) and capturing its output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace orvane::aws {

struct ProcessOutput {
  int exitStatus = 0;  // the exit code; 128 + signal number when killed by a signal
  std::string standardOutput;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs argv[0] (looked up in PATH when it has no "/") with the arguments,
  // sharing this process's standard input, standard error and environment,
  // and returns its standard output once it has exited. An error means it
  // could not be started.
  virtual Result<ProcessOutput> run(const std::vector<std::string>& argv) = 0;
};

// The runner that starts real processes.
ProcessRunner& systemProcessRunner();

// Splits a command line into arguments the way a POSIX shell's word
// splitting and quoting do (and the AWS tools do for credential_process):
// blanks separate words, '...' keeps everything literally, "..." keeps
// everything but \" \\ \$ \` escapes, a backslash outside quotes escapes the
// next character. Nothing is expanded or interpreted. An unterminated quote or
// trailing backslash is an error; so is an empty command.
Result<std::vector<std::string>> splitCommandLine(std::string_view commandLine);

}  // namespace orvane::aws
