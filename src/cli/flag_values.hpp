// Parsing of flag values the way the command line has always read them: true/false
// words and integers in the forms Go's strconv accepts, with its error texts, so
// that messages about malformed values read the same as in every kubectl plugin.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.hpp"

namespace orvane::cli {

// A true/false word: "1", "t", "T", "true", "TRUE", "True" and the matching
// false forms. Anything else fails with
// `strconv.ParseBool: parsing "<text>": invalid syntax`.
Result<bool> parseBoolValue(std::string_view text);

// A signed 64-bit integer with an optional sign and an optional base prefix
// ("0x" hexadecimal, "0o" or a bare leading "0" octal, "0b" binary); underscores
// may separate digits. Fails with `strconv.ParseInt: parsing "<text>": invalid
// syntax` or `...: value out of range`.
Result<std::int64_t> parseInt64Value(std::string_view text);

}  // namespace orvane::cli
