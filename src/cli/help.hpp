// Help and usage texts in the familiar kubectl plugin layout, and the parser's
// own "help" command.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orvane::cli {

class Command;

inline constexpr std::string_view kHelpCommandName = "help";

// The description (long, else short) and a blank line, then the usage text.
std::string helpText(const Command& command);

// "Usage:", the usage lines, the examples, the listed subcommands, the visible
// flags and, with subcommands, the hint to ask a subcommand for its help. Ends
// with a newline.
std::string usageText(const Command& command);

// The "help [command]" command: prints the help of the command its arguments
// name, or "Unknown help topic ..." and the root's usage.
std::unique_ptr<Command> newHelpCommand(std::string_view programName);

}  // namespace orvane::cli
