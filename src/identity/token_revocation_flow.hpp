// Token revocation at the identity service.
#pragma once

#include "identity/token_acquirer.hpp"
#include "platform/http_client.hpp"
#include "platform/url.hpp"

namespace orvane::identity {

// Revokes `params.Token` at the service behind `loginURI`, through `client`.
// Any 2xx answer is success whatever its body; another status fails with the
// service's error and description, or with the body quoted when it is not
// JSON.
Result<void> tokenRevocationFlow(http::Client& client, const url::URL& loginURI,
                                 const TokenRevocationParams& params);

}  // namespace orvane::identity
