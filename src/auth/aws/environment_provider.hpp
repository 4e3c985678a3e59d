// Credentials from the environment variables the AWS tools read.
#pragma once

#include "auth/aws/provider_context.hpp"

namespace orvane::aws {

// AWS_ACCESS_KEY_ID (or AWS_ACCESS_KEY), AWS_SECRET_ACCESS_KEY (or
// AWS_SECRET_KEY) and the optional AWS_SESSION_TOKEN (or AWS_SECURITY_TOKEN).
// Nothing when neither key is set; an error naming the missing variable when
// only one of the two is.
ProviderResult environmentCredentials(const Environment& env);

}  // namespace orvane::aws
