// The root of the command tree: the program's commands under one parser.
#pragma once

#include <memory>
#include <ostream>

#include "cli/command.hpp"
#include "platform/embedded_fs.hpp"
#include "platform/environment.hpp"
#include "platform/error.hpp"

namespace orvane::cli {

// The name the program is installed under; kubectl finds it as the plugin "orvane".
inline constexpr std::string_view kProgramName = "kubectl-orvane";

// The flag every command takes for its verbosity on standard error (`-v N`).
inline constexpr std::string_view kVerbosityFlag = "v";

// The root command: help, command output and error messages all go to `writer`;
// completion diagnostics go to `diagnostics`. Usage text is never printed after
// an error. Running it without a command shows its help. The commands work
// with the side effects of `environment`. `writer`, `diagnostics`, `fs` and
// `environment` must outlive the tree.
std::unique_ptr<Command> NewRoot(std::ostream& writer, const embedded::FS& fs, std::ostream& diagnostics,
                                 const Environment& environment);

// The root's run action: shows the command's help on its output stream; a
// failure to do so is "failed to show help text: %v".
Result<void> rootMain(Command& command);

}  // namespace orvane::cli
