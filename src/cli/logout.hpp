// The "logout" command: removes what a login wrote for one cluster from the
// kubeconfig files in effect (its context, its user entry, and the cluster
// entry when no other context uses it), and the token refresh lock of that
// user.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "kubeconfig/config.hpp"
#include "platform/error.hpp"

namespace orvane::cli {

// The "logout" command with its `cluster`, `user` and `kubeconfig` flags;
// prints what it removed on `writer`, which must outlive the command.
std::unique_ptr<Command> NewLogoutCommand(std::ostream& writer);

// What one logout removes, by name.
struct LogoutRemoval {
  std::vector<std::string> contexts;
  std::vector<std::string> users;
  std::vector<std::string> clusters;
  // The current context when it was removed (and so unset), else empty.
  std::string unsetContext;
};

// Takes the login entries of cluster `cluster` out of `config`: each context
// named "CLUSTER-USER" that joins `cluster` to USER (only USER == `user` when
// `user` is not empty), each such user no remaining context uses, and the
// cluster when no remaining context uses it; the current context is unset when
// it was removed. Fails when no context of `cluster` was written by a login.
Result<LogoutRemoval> removeLoginEntries(kubeconfig::Config& config, const std::string& cluster,
                                         const std::string& user);

// The clusters named by the contexts of the kubeconfig files in effect, for
// completing --cluster.
Completions completeContextClusters(Command& command, const std::vector<std::string>& args,
                                    std::string_view toComplete);

}  // namespace orvane::cli
