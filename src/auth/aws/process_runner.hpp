// Running a program directly (never through a shell) and capturing its output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/program_runner.hpp"

namespace orvane::aws {

// The runner interface lives in platform (program_runner.hpp) so that the
// process's environment record can carry the real one.
using ProcessOutput = ProgramOutput;
using ProcessRunner = ProgramRunner;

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
