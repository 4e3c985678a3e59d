// The two STS query-API calls the credential chain makes: AssumeRole (signed
// with the source credentials) and AssumeRoleWithWebIdentity (unsigned).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/aws/provider_context.hpp"

namespace orvane::aws {

struct AssumeRoleParams {
  std::string roleArn;
  std::string roleSessionName;
  std::string externalId;                    // sent when not empty
  std::optional<long long> durationSeconds;  // sent when set
};

// The STS endpoint the providers call: AWS_ENDPOINT_URL_STS or
// AWS_ENDPOINT_URL when set, else https://sts.REGION.SUFFIX of the session's region.
std::string stsEndpoint(const ProviderContext& context);

// Calls AssumeRole with `source` and returns the role's temporary credentials.
// Fails with "AssumeRole of ROLE failed: ..." naming the service's error code
// and message when it answers one.
Result<Credentials> assumeRole(const ProviderContext& context, const Credentials& source,
                               const AssumeRoleParams& params);

// Calls AssumeRoleWithWebIdentity with the OIDC token. Fails with
// "AssumeRoleWithWebIdentity of ROLE failed: ...".
Result<Credentials> assumeRoleWithWebIdentity(const ProviderContext& context, const AssumeRoleParams& params,
                                              std::string_view webIdentityToken);

// The text of the first element `name` in an XML document (entities
// &amp; &lt; &gt; &quot; &apos; and numeric references decoded), or nothing.
// Enough for the flat answers of the STS query API; no DTDs, no external entities.
std::optional<std::string> xmlElementText(std::string_view xml, std::string_view name);

}  // namespace orvane::aws
