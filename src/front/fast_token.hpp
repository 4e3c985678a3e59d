// The token command as the front program answers it: only a call whose
// arguments it reads exactly as the full program does and whose tokens are
// good past the refresh margin. Everything else is left to the full program.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "credentials/oidc_token.hpp"

namespace orvane::front {

// The ExecCredential document for `args` (the arguments after the program
// name) at `now`, when they are "token" and long flags of the token command
// only ("--name=value" or "--name value", each at most once, an
// access-token-expiry in plain decimal), with type "oidc", every required
// value present (flag or variable) and tokens good past the margin; or with
// type "aws", a cluster and region, no profile named and access keys in the
// variables. Nothing otherwise: the full program answers then, errors and
// refreshes included.
std::optional<std::string> fastTokenAnswer(const std::vector<std::string>& args,
                                           std::chrono::system_clock::time_point now,
                                           const credentials::VariableLookup& variables);

}  // namespace orvane::front
