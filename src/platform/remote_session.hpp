// Whether the person at the terminal probably sits at another machine: a
// browser opened here would not be theirs, nor reach them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Looks up one environment variable; nothing when it is not set.
using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;

// True when SSH_CONNECTION or SSH_TTY is set (not empty), or, on Linux, when
// neither DISPLAY nor WAYLAND_DISPLAY is.
bool looksLikeRemoteSession(const VariableLookup& lookup);

}  // namespace orvane
