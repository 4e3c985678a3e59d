// The token command's AWS side: its two flags and the status it answers
// "--type=aws" with.
#pragma once

#include <string>

#include "auth/aws/provider_context.hpp"
#include "credentials/exec_credential.hpp"
#include "credentials/oidc_token.hpp"
#include "platform/error.hpp"

namespace orvane::aws {

// The parsed AWS flags of the token command.
struct tokenAWSConfig {
  std::string clusterName;
  std::string region;
};

// Adds "cluster" and "aws-sts-region" (text, default empty) to the token command.
void AddAWSFlags(credentials::FlagAccess& flags);

// Reads both flags; fails with "%q flag not specified" naming "cluster" when
// it is empty, else "aws-sts-region" when that is.
Result<tokenAWSConfig> parseTokenFlags(const credentials::FlagAccess& flags);

// The token command's answer for "--type=aws": parseTokenFlags ("unable to
// parse token flags %v"), then AWSExecCredentialStatus of the cluster and
// region with the credential providers' context given.
Result<credentials::ExecCredentialStatus> GenerateAWSExecCredentialStatus(
    const credentials::FlagAccess& flags, ProviderContext context);

}  // namespace orvane::aws
