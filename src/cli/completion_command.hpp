// The "completion" command: prints the shell completion script for bash, zsh or fish.
#pragma once

#include <memory>
#include <string_view>

namespace orvane::cli {

class Command;

inline constexpr std::string_view kCompletionCommandName = "completion";

// The "completion" command with one subcommand per shell, each printing the
// script for `program` on its output stream ("--no-descriptions" leaves the
// candidates' descriptions out).
std::unique_ptr<Command> newCompletionCommand(std::string_view program);

}  // namespace orvane::cli
