/*
 * Judges by environment variables alone, counting an empty value as unset; the SSH variables
 * settle the answer before a display variable matters.
 */
#include "platform/remote_session.hpp"

namespace orvane {

bool looksLikeRemoteSession(const VariableLookup& lookup) {
  const auto set = [&lookup](std::string_view name) {
    const auto value = lookup(name);
    return value && !value->empty();
  };
  if (set("SSH_CONNECTION") || set("SSH_TTY")) return true;
#ifdef __linux__
  return !set("DISPLAY") && !set("WAYLAND_DISPLAY");
#else
  return false;
#endif
}

}  // namespace orvane
