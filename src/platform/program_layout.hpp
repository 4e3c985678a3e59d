// Where the files of kubectl-orvane sit relative to each other. Users (and
// kubectl) run the small front program, kubectl-orvane; it answers the token
// command itself while it can and hands every other call to the full
// program, which is installed outside PATH:
//
//   DIR/kubectl-orvane + DIR/libexec/kubectl-orvane/kubectl-orvane
//       (the build tree, the release archive and krew's copy of it)
//   PREFIX/bin/kubectl-orvane + PREFIX/libexec/kubectl-orvane/kubectl-orvane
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

// The resolved path of the running executable; nothing when it cannot be read.
std::optional<std::string> runningExecutablePath();

}  // namespace orvane::layout
