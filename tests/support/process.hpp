// Running a program from a test: an argument vector (never a shell string), an
// environment, optional standard input; standard output, standard error and the
// exit status captured.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace orvane::testing {

struct ProcessOptions {
  // "NAME=value" entries; nothing means the test's own environment.
  std::optional<std::vector<std::string>> environment;
  // Written to the program's standard input, which is then closed; nothing
  // gives it an empty standard input.
  std::optional<std::string> input;
  // The directory to start the program in; empty means the test's own.
  std::string workingDirectory;
};

struct ProcessResult {
  int exitStatus = -1;  // the exit status, or 128 + the signal that ended it
  bool signalled = false;
  std::string out;
  std::string err;
};

// Starts `program` with `args` (args[0] is not the program name; it is added),
// waits for it and returns what it wrote. A `program` without "/" is looked up
// on the test's PATH. Fails only when the program cannot be started.
Result<ProcessResult> runProcess(const std::string& program, const std::vector<std::string>& args,
                                 const ProcessOptions& options = {});

// The test's environment with `overrides` replacing or adding variables.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& overrides);

}  // namespace orvane::testing
