// The composition root: wires the process's streams and the files compiled into
// the program into the command tree and runs one command line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace orvane::app {

// Runs the command line `args` (the program name left out). Command output, help
// and errors go to `out`; diagnostics meant for a person (completion remarks) to
// `diagnostics`. Returns the exit status: 0 on success, 1 when the command failed.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& diagnostics);

}  // namespace orvane::app
