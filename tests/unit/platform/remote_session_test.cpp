/*
 * Checks how a session is judged local or remote from the SSH and display variables. They come
 * through a lookup function, so the test needs no change to the process environment. SSH outweighs
 * a display, and the cases without a display run only on Linux.
 */
#include "platform/remote_session.hpp"

#include <gtest/gtest.h>

#include <map>

namespace orvane {
namespace {

TEST(RemoteSession, SSHOrNoDisplayLooksRemote) {
  const struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    bool remote;
  } cases[] = {
      {"X display", {{"DISPLAY", ":0"}}, false},
      {"Wayland display", {{"WAYLAND_DISPLAY", "wayland-0"}}, false},
      {"SSH connection beside a forwarded display",
       {{"DISPLAY", "localhost:10"}, {"SSH_CONNECTION", "a b c d"}},
       true},
      {"SSH terminal", {{"DISPLAY", ":0"}, {"SSH_TTY", "/dev/pts/1"}}, true},
      {"empty SSH variables count as unset",
       {{"DISPLAY", ":0"}, {"SSH_TTY", ""}, {"SSH_CONNECTION", ""}},
       false},
#ifdef __linux__
      {"no display at all", {}, true},
      {"empty display", {{"DISPLAY", ""}}, true},
#endif
  };
  for (const Case& c : cases) {
    // Keeps an unset variable (nullopt) apart from one set to "", since looksLikeRemoteSession()
    // must treat both as absent.
    const VariableLookup lookup = [&c](std::string_view name) -> std::optional<std::string> {
      const auto found = c.variables.find(std::string(name));
      if (found == c.variables.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(looksLikeRemoteSession(lookup), c.remote) << c.name;
  }
}

}  // namespace
}  // namespace orvane
