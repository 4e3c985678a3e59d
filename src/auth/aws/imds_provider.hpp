// Credentials of the EC2 instance's IAM role from the instance metadata service.
#pragma once

#include "auth/aws/provider_context.hpp"

namespace orvane::aws {

// Gets a session token first (PUT /latest/api/token); when the service does
// not offer tokens (404, 405) and AWS_EC2_METADATA_V1_DISABLED is not "true",
// goes on without one. Then reads the role name and its credentials under
// /latest/meta-data/iam/security-credentials/. The service is at
// AWS_EC2_METADATA_SERVICE_ENDPOINT, else http://[fd00:ec2::254] when
// AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE is "IPv6", else http://169.254.169.254.
// Nothing when AWS_EC2_METADATA_DISABLED is "true", when the service cannot
// be reached (not on EC2) or when the instance has no role; an error when it
// answers wrongly.
ProviderResult instanceMetadataCredentials(const ProviderContext& context);

}  // namespace orvane::aws
