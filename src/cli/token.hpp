// The hidden "token" command: kubectl's exec credential plugin. kubectl runs
// it whenever it needs a credential for a cluster whose kubeconfig user entry
// names this program, and reads one ExecCredential from standard output.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "credentials/exec_credential.hpp"
#include "credentials/oidc_token.hpp"
#include "platform/environment.hpp"
#include "platform/error.hpp"

namespace orvane::cli {

// The "token" command with its "type" flag and the AWS and OIDC flags; the
// credential goes to `writer`; the clock, HTTP client and program runner come
// from `environment`. Both must outlive the command.
std::unique_ptr<Command> NewTokenCommand(std::ostream& writer, const Environment& environment);

// Reads "type": "%q flag not specified" when it is empty.
Result<std::string> parseTokenFlags(const Command& command);

// Reads the token command's flags from `args` (what comes after "token" in an
// exec entry) without running the command: `read` gets the "type" and the
// flags. Fails when the arguments cannot be parsed or the type is empty.
using TokenFlagsReader =
    std::function<Result<void>(const std::string& type, const credentials::FlagAccess& flags)>;
Result<void> readTokenArguments(const std::vector<std::string>& args, const TokenFlagsReader& read);

// The status from the generator of `type` ("aws" or "oidc", exactly) over
// `environment`; any other type fails with "invalid token type specified in
// %q flag".
Result<credentials::ExecCredentialStatus> generateExecCredentialStatus(const std::string& type,
                                                                       const Command& command,
                                                                       const Environment& environment);

// Builds the ExecCredential and writes it to `writer` in one write, without
// a trailing newline. Failures: "unable to parse token command flags: %v",
// "unable to generate token %v", "unable to write token to output: %v".
Result<void> tokenMain(std::ostream& writer, const Command& command, const std::vector<std::string>& args,
                       const Environment& environment);

}  // namespace orvane::cli
