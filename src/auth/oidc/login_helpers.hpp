// Small steps of the OIDC browser login: random session values and what the
// redirect URI and the configured texts say.
#pragma once

#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/random.hpp"
#include "platform/url.hpp"

namespace orvane::auth::oidc {

// 16 bytes of `random` as padded URL-safe base64 (24 characters). A failing
// source gives "failed to generate random number err:%s".
Result<std::string> generateRandomString(RandomSource& random);

// The port of the redirect URI's host, or "80" when it names none (whatever
// the scheme). A URI that does not parse gives "failed to parse URL: %v".
Result<std::string> parsePort(const std::string& redirectURI);

// The redirect URI's path, or "/" when it is empty. A URI that does not parse
// gives "failed to parse URL: %v".
Result<std::string> parseSubPath(const std::string& redirectURI);

// Adds "key=value,key=value" to `query`: each element with exactly one "="
// sets that key (replacing its values); the first element that is not of that
// shape ends the adding, the elements before it stay.
void addParamsToQuery(url::Values& query, const std::string& extraParams);

// "openid" followed by the non-empty comma-separated elements of `scopes`, in
// their order, untrimmed.
std::vector<std::string> requestedScopes(const std::string& scopes);

}  // namespace orvane::auth::oidc
