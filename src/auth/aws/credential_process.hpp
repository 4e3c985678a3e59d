// Credentials from an external program named by a profile's credential_process.
#pragma once

#include <string>
#include <string_view>

#include "auth/aws/provider_context.hpp"

namespace orvane::aws {

// Splits `commandLine` into words (see splitCommandLine), runs the program
// directly with the process runner and reads its JSON answer: "Version" 1,
// "AccessKeyId", "SecretAccessKey", optional "SessionToken" and "Expiration".
// Fails when the program cannot start, exits non-zero, answers something else,
// or answers credentials that have already expired. Messages begin with
// "credential_process of profile PROFILE: " and never carry the program's output.
Result<Credentials> processCredentials(const ProviderContext& context, const std::string& commandLine,
                                       std::string_view profile);

}  // namespace orvane::aws
