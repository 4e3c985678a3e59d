// Credentials of an IAM Identity Center (SSO) profile, from the token that the
// AWS CLI's "sso login" cached.
#pragma once

#include <string_view>

#include "auth/aws/provider_context.hpp"
#include "auth/aws/shared_config.hpp"

namespace orvane::aws {

// True when the profile has any SSO setting.
bool hasSsoSettings(const IniSection& profile);

// The profile names its start URL and region through "sso_session" (an
// "[sso-session NAME]" section, cache key NAME) or directly with
// "sso_start_url" and "sso_region" (cache key the start URL), and its role
// with "sso_account_id" and "sso_role_name". Reads the cached token at
// HOME/.aws/sso/cache/<hex SHA-1 of the cache key>.json, checks that it has not
// expired, and asks the portal of the SSO region (or AWS_ENDPOINT_URL_SSO /
// AWS_ENDPOINT_URL) for the role's credentials. Fails with a message telling
// the user to log in again when the token is missing or expired.
Result<Credentials> ssoCredentials(const ProviderContext& context, const SharedConfig& config,
                                   const IniSection& profile, std::string_view profileName);

// The cache file name for a cache key: hex SHA-1 plus ".json".
std::string ssoCacheFileName(std::string_view cacheKey);

}  // namespace orvane::aws
