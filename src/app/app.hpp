// The composition root: wires the process's streams, the files compiled into
// the program and the process's real side effects (realEnvironment(), see
// app/environment/real_environment.hpp) into the command tree and runs one
// command line.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace orvane::app {

// Runs the command line `args` (the program name left out). Command output, help
// and errors go to `out`; diagnostics meant for a person (completion remarks) to
// `diagnostics`. Returns the exit status: 0 on success, 1 when the command failed.
// Also installs the clean-up of lock and temporary files on SIGINT, SIGTERM
// and SIGHUP (platform/interrupt_cleanup).
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& diagnostics);

// Runs `command` and returns its status; an allocation failure inside it is
// reported as "Error: out of memory" on `out` with status 1 instead of ending
// the process.
int runGuarded(const std::function<int()>& command, std::ostream& out);

}  // namespace orvane::app
