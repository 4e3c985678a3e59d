// The issuer of an Azure AD tenant, read from the tenant's own discovery
// document (an OIDC login needs the issuer exactly as the provider names it).
#pragma once

#include <string>

#include "platform/error.hpp"
#include "platform/http_client.hpp"

namespace orvane::auth::azuread {

// The public Azure AD sign-in service: scheme and host, no trailing slash.
inline constexpr const char* kAzureADAuthorityOrigin = "https://login.microsoftonline.com";

// The discovery URL "ORIGIN/TENANT/v2.0/.well-known/openid-configuration", the
// tenant inserted verbatim.
std::string azureADDiscoveryURL(const std::string& authorityOrigin, const std::string& tenant);

// GETs the tenant's discovery document with `client` and returns its "issuer"
// text unchanged (an empty one too). Fails with the messages of each step:
// request, transport, a status other than 200, body, JSON, a missing or
// non-string "issuer".
Result<std::string> AzureADIssuerURI(const std::string& tenant, const std::string& authorityOrigin,
                                     http::Client& client);

}  // namespace orvane::auth::azuread
