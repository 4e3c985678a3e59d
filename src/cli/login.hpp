// The "login" command: logs the user in to a cluster through the
// authentication method its login configuration prefers and writes the
// resulting kubeconfig entries.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "cli/login_dispatch.hpp"
#include "platform/error.hpp"

namespace orvane::cli {

// The command with every flag; prints on `writer`, reads and fetches with
// `environment` (both must outlive it) and logs in through `flows`.
std::unique_ptr<Command> NewLoginCommand(std::ostream& writer, const Environment& environment,
                                         LoginFlows flows);

// The run action: trusts the `login-config-cert` file before anything is
// fetched, then takes the first login way the flags select: with `server`,
// through the identity service the cluster's well-known configuration names;
// with a `login-config` of kind CentralizedLoginConfig, through its identity
// service to `cluster` (without `cluster`, the clusters are listed and the
// command succeeds); otherwise the ClientConfig login.
Result<void> loginMain(std::ostream& writer, Command& command, const std::vector<std::string>& args,
                       const Environment& environment, const LoginFlows& flows);

// The value completion of `--cluster`: the cluster names of the login
// configuration the line's `--login-config` names (a centralized one or
// ClientConfig documents; else the default file; a URL fetched through
// `client`, or through a client of `makeClient` where the centralized
// reading wants one) that start with `toComplete`, in file order, without
// repeats.
Completions completeClusterNames(Command& command, const std::vector<std::string>& args,
                                 std::string_view toComplete, http::Client& client,
                                 const http::ClientMaker& makeClient);

}  // namespace orvane::cli
