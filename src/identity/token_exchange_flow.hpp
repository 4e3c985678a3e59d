// OAuth 2.0 token exchange (RFC 8693) at the identity service.
#pragma once

#include "identity/token_acquirer.hpp"
#include "platform/http_client.hpp"
#include "platform/url.hpp"

namespace orvane::identity {

// Exchanges `params.SubjectToken` at the service behind `loginURI` for an
// access token, through `client`. "audience" is always sent (also empty); the
// actor fields only with an actor token, which then needs its type. Any
// status outside 2xx fails with the status line and the service's error and
// description; an answer that is not JSON fails with its text.
Result<TokenExchangeResponse> tokenExchangeFlow(http::Client& client, const url::URL& loginURI,
                                                const TokenExchangeFlowParams& params);

}  // namespace orvane::identity
