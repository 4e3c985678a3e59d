// Where the files of kubectl-orvane sit relative to each other. Users (and
// kubectl) run the small front program, kubectl-orvane; it answers the token
// command itself while it can and hands every other call to the full
// program, which is installed outside PATH with the loopback server's HTTP
// module (platform/http_listener.hpp) beside it:
//
//   DIR/kubectl-orvane + DIR/libexec/kubectl-orvane/{kubectl-orvane,loopback-listener.so}
//       (the build tree, the release archive and krew's copy of it)
//   PREFIX/bin/kubectl-orvane + PREFIX/libexec/kubectl-orvane/{kubectl-orvane,loopback-listener.so}
//       (make install)
#pragma once

#include <optional>
#include <string>

namespace orvane::layout {

inline constexpr const char* kFullProgramDirectory = "libexec/kubectl-orvane";

// The full program that belongs to the front program at `frontPath` (its
// resolved path): the first of the two places above that holds an executable
// file; nothing when neither does.
std::optional<std::string> fullProgramOf(const std::string& frontPath);

// The front program that belongs to the full program at `fullPath` (its
// resolved path), so that what the full program writes into kubeconfig names
// what users run; nothing when `fullPath` is not in a libexec directory of
// ours or no front program sits where it belongs.
std::optional<std::string> frontProgramOf(const std::string& fullPath);

// The file `name` that belongs beside the full program, for the program at
// `programPath` (resolved): beside it (the full program itself), else in the
// two places above relative to it (a program beside the front, such as the
// test programs of the build tree); nothing when none holds the file.
std::optional<std::string> besideFullProgram(const std::string& programPath, const std::string& name);

// The resolved path of the running executable; nothing when it cannot be read.
std::optional<std::string> runningExecutablePath();

}  // namespace orvane::layout
