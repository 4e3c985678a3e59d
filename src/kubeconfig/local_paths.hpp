// File paths inside kubeconfig entries, as kubectl treats them: relative paths
// are read relative to the directory of the file that holds them, and written
// relative to the directory of the file they go to.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/error.hpp"
#include "platform/url_path.hpp"

namespace orvane::kubeconfig {

// Lexical cleaning as Go's filepath.Clean, which on Unix is the cleaning of
// any slash-separated path: no "." elements, no "x/.." pairs, no repeated or
// trailing slashes; an empty path is ".".
using url::cleanPath;

// `path` made absolute against the current directory and cleaned.
Result<std::string> absolutePath(const std::string& path);

// The directory part of `path` ("." when it has none).
std::string directoryOf(const std::string& path);

// The entry paths of a cluster (certificate-authority) and of a user
// (client-certificate, client-key, tokenFile, and an exec command that
// contains a "/"): each relative one is joined to `baseDirectory`.
void resolveClusterPaths(nlohmann::json& cluster, const std::string& baseDirectory);
void resolveUserPaths(nlohmann::json& user, const std::string& baseDirectory);

// The reverse, for entries written to a file in the absolute directory
// `baseDirectory`: each path is made absolute (against the current directory)
// and then relative to `baseDirectory`, unless that would climb out of it with
// "..", in which case it stays absolute. An exec command that would become a
// bare name is written "./name", since kubectl looks bare names up on PATH.
Result<void> relativizeClusterPaths(nlohmann::json& cluster, const std::string& baseDirectory);
Result<void> relativizeUserPaths(nlohmann::json& user, const std::string& baseDirectory);

}  // namespace orvane::kubeconfig
