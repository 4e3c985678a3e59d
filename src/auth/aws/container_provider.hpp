// Credentials from the container credentials endpoint (ECS tasks, EKS Pod Identity).
#pragma once

#include "auth/aws/provider_context.hpp"

namespace orvane::aws {

// Asks the endpoint named by AWS_CONTAINER_CREDENTIALS_RELATIVE_URI (under
// http://169.254.170.2) or AWS_CONTAINER_CREDENTIALS_FULL_URI, sending the
// token of AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE (read at each call) or
// AWS_CONTAINER_AUTHORIZATION_TOKEN as the Authorization header. A full URI
// must use https or name a loopback or the container endpoint's own address.
// Nothing when neither variable is set; an error when the call fails.
ProviderResult containerCredentials(const ProviderContext& context);

}  // namespace orvane::aws
