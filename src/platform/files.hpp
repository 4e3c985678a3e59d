// Whole-file reads and the user's home directory.
#pragma once

#include <optional>
#include <string>

#include "platform/error.hpp"

namespace orvane::files {

// Reads a whole file. A missing file gives "open PATH: no such file or directory"
// wrapping ErrNotExist() (one the user may not read wraps ErrPermission()); other
// failures "open PATH: REASON" or "read PATH: REASON".
Result<std::string> readFile(const std::string& path);

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> getEnv(const char* name);

// The user's home directory from HOME; unset or empty is an error
// ("$HOME is not defined").
Result<std::string> homeDir();

}  // namespace orvane::files
