// The AWS token from the credentials the standard chain finds (see
// presigned_token.hpp for the token itself).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "auth/aws/credentials.hpp"
#include "auth/aws/presigned_token.hpp"
#include "auth/aws/provider_context.hpp"
#include "credentials/exec_credential.hpp"
#include "platform/error.hpp"

namespace orvane::aws {

// A fresh token for the cluster from the credentials that the standard chain
// finds for the region, with the providers' environment, clock, HTTP clients
// and process runner of `context` (whose region is replaced by `region`).
// Fails with "unable to create a session: %v" when the region or the shared
// files are unusable, and "unable to presign STS request: %v" when no
// credentials can be had. The expiry is now + 840 s, in whole seconds.
Result<credentials::ExecCredentialStatus> AWSExecCredentialStatus(const std::string& clusterName,
                                                                  const std::string& region,
                                                                  ProviderContext context);

}  // namespace orvane::aws
