// This program's directory under the user's cache directory, and the names
// of the files it keeps there.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane::files {

// A stable name of `text` for file names: 16 hex digits of a hash of it
// (FNV-1a, 64 bits), so that no text can steer a path. A collision only makes
// two names one.
std::string nameHash(std::string_view text);

// This program's directory under the user's cache directory, from the
// variables `variable` looks up: "brovia/orvane" under $XDG_CACHE_HOME when
// that is an absolute path (relative ones are ignored), else under
// $HOME/.cache. Fails with "no cache directory: neither XDG_CACHE_HOME nor
// HOME is set".
Result<std::string> programCacheDirectory(
    const std::function<std::optional<std::string>(std::string_view name)>& variable);

}  // namespace orvane::files
