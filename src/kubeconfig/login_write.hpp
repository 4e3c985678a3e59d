// The write of a login's entries into the kubeconfig files in effect: the one
// step that every login (the provider logins and the identity service's)
// takes to record its cluster, user and context.
#pragma once

#include <string>

#include "kubeconfig/config.hpp"
#include "kubeconfig/entries.hpp"
#include "kubeconfig/path_options.hpp"
#include "platform/error.hpp"

namespace orvane::kubeconfig {

// Where a login's entries go: the kubeconfig file and the names of the user
// and the cluster, with the cluster's server.
struct LoginTarget {
  // Explicit kubeconfig file; empty: the files of KUBECONFIG, else ~/.kube/config.
  std::string KubeConfigPath;
  std::string User;
  std::string ClusterName;
  std::string ClusterServer;

  // `paths` with KubeConfigPath as the explicit file when it is set.
  PathOptions pathsFrom(PathOptions paths) const;
};

// The detail of the error of a login write whose starting configuration could
// not be read (found again with errorAs), so that callers can word that
// failure apart from a lock or a write that failed.
struct StartingConfigUnreadable {};

// Whether a login write writes the files or only builds the result.
enum class LoginWriteMode { write, inMemory };

// Puts `entries` (see putLoginEntries) into the merged configuration of the
// files in effect under `paths` and returns the result. To write, kubectl's
// lock files are taken before the read, so that no other writer slips in
// between, and the changes are committed under them; in memory the files are
// read without a lock and nothing is written. A lock or a write that fails is
// returned with its own error; a read that fails with the loader's error,
// carrying StartingConfigUnreadable.
Result<Config> writeLoginEntries(const PathOptions& paths, const LoginEntries& entries,
                                 LoginWriteMode mode = LoginWriteMode::write);

}  // namespace orvane::kubeconfig
