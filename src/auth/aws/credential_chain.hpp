// The AWS session and the standard credential chain.
#pragma once

#include "auth/aws/provider_context.hpp"
#include "auth/aws/shared_config.hpp"

namespace orvane::aws {

// A session: the providers' context with the shared files read and the
// profile chosen. Making one reads files but calls nothing remote.
struct AwsSession {
  ProviderContext context;
  SharedConfig config;
  ProfileSelection profile;
};

// Checks the region, selects the profile and, unless the environment holds
// access keys (which the chain takes first), reads the shared files. Fails on
// an invalid region, an unreadable or malformed shared file, or a profile
// named by AWS_PROFILE / AWS_DEFAULT_PROFILE that neither file has
// ("the AWS profile %q does not exist in %s or %s").
Result<AwsSession> makeSession(ProviderContext context);

// Resolves credentials in the standard order, the first provider that has
// any winning:
//   1. the environment's access keys;
//   2. web identity from AWS_WEB_IDENTITY_TOKEN_FILE and AWS_ROLE_ARN;
//   3. the selected profile: role_arn (with source_profile, credential_source
//      or web_identity_token_file), static keys, SSO, credential_process;
//   4. the container credentials endpoint;
//   5. the instance metadata service.
// A provider that is configured but fails ends the search with its error.
// Nothing found: "no AWS credentials found ...", followed by the metadata
// service's failure in parentheses when it answered wrongly.
Result<Credentials> resolveCredentials(const AwsSession& session);

}  // namespace orvane::aws
