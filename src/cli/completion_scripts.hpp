// Shell scripts that complete a program's command lines by asking the program
// itself through its hidden "__complete" command (see completion.hpp).
#pragma once

#include <string>
#include <string_view>

namespace orvane::cli {

// Whether the scripts ask for and show candidate descriptions.
enum class Descriptions { shown, hidden };

// A bash script registering completion for `program` (bash 4.4 or newer); load
// it with `source <(program completion bash)`.
std::string bashCompletionScript(std::string_view program, Descriptions descriptions);
// A zsh script; usable with `source <(...)` or as "_program" in a directory of $fpath.
std::string zshCompletionScript(std::string_view program, Descriptions descriptions);
// A fish script; load it with `program completion fish | source`.
std::string fishCompletionScript(std::string_view program, Descriptions descriptions);

}  // namespace orvane::cli
