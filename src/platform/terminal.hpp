// Asking the person at the terminal for a secret.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane::terminal {

// When standard input is a terminal: writes `prompt` on standard error, reads
// one line from standard input with the terminal's echo off (restored
// afterwards) and returns it without its line break. Nothing when standard
// input is not a terminal. Fails when the terminal cannot be read.
Result<std::optional<std::string>> readSecret(std::string_view prompt);

}  // namespace orvane::terminal
