// Where the identity service's endpoints are: every endpoint URL is made from
// the service's login URI by one rule (serviceEndpoint).
#pragma once

#include <string_view>

#include "platform/url.hpp"

namespace orvane::identity {

inline constexpr std::string_view kTokenExchangeEndpoint = "/sts/v1/token";
inline constexpr std::string_view kRevocationEndpoint = "/oauth/v1alpha1/revoke";
inline constexpr std::string_view kCodeExchangeEndpoint = "/oauth/v1alpha1/token";
inline constexpr std::string_view kDeferRCTokenEndpoint = "/v1/token/rc:defer";
inline constexpr std::string_view kUndeferRCTokenEndpoint = "/v1/token/rc:undefer";
inline constexpr std::string_view kListSessionsEndpoint = "v1/admin/sessions:list";
inline constexpr std::string_view kRevokeSessionsEndpoint = "v1/admin/sessions:revoke";
inline constexpr std::string_view kLoginPageEndpoint = "/select-provider";

// The URL of `endpointPath` at the service: the login URI's scheme and host
// with its path and `endpointPath` joined and cleaned. The login URI's user
// information, query and fragment are left behind; a path without a leading
// slash is still written after a single "/".
url::URL serviceEndpoint(const url::URL& loginURI, std::string_view endpointPath);

}  // namespace orvane::identity
