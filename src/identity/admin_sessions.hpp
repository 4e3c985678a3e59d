// Listing and revoking users' sessions at the identity service, as an
// administrator. Each call first exchanges the administrator's login token
// for a token whose audience is the service itself and presents that as the
// bearer token. Every failure wraps exactly one of ErrTokenExchangeFailed (no
// service token), ErrRequestWasDenied (answers 401 and 403) and ErrInternal.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "identity/token_acquirer.hpp"
#include "platform/http_client.hpp"
#include "platform/url.hpp"

namespace orvane::identity {

// One page of the users' sessions.
Result<AdminInitiatedListSessionsResponse> listUserSessions(http::Client& client, const url::URL& loginURI,
                                                            const AdminInitiatedListSessionsParams& params);

// Revokes every session of `params.User`.
Result<AdminInitiatedSessionRevocationResponse> revokeUserSessions(
    http::Client& client, const url::URL& loginURI, const AdminInitiatedSessionRevocationParams& params);

// POSTs the JSON `body` to `target` with `bearerToken` and returns the body
// of a 2xx answer. Another status fails with "status code: N" wrapped around
// ErrRequestWasDenied (401, 403) or ErrInternal; its body is not read.
Result<std::string> postHTTPRequest(http::Client& client, const url::URL& target,
                                    const nlohmann::ordered_json& body, const std::string& bearerToken);

}  // namespace orvane::identity
