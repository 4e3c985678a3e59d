// The command that kubeconfig exec entries name: this program itself, or the
// cloud command-line tool "keldor" when it hosts this program.
#pragma once

#include <string>
#include <vector>

#include "platform/error.hpp"

namespace orvane::credentials {

// True when the environment variable KELDOR_AUTH_PLUGIN is set, whatever its
// value (an empty value counts).
bool isInvokedFromKeldor();

// "keldor" when isInvokedFromKeldor(), else the absolute path of the running
// executable, or of the front program when that runs us
// (platform/program_layout.hpp); an error when that path cannot be determined.
Result<std::string> GetExecutablePath();

// The arguments that come before "token" in an exec entry: "orvane", "auth"
// when isInvokedFromKeldor(), else none.
std::vector<std::string> GetCommandArgs();

}  // namespace orvane::credentials
