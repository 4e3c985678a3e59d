// Deferring an RC token at the identity service and redeeming the deferred
// token. Every failure wraps ErrRequestWasDenied (answers 401 and 403) or
// ErrInternal (everything else).
#pragma once

#include "identity/token_acquirer.hpp"
#include "platform/http_client.hpp"
#include "platform/url.hpp"

namespace orvane::identity {

// Hands the RC token to the service with its delegates, its lifetime in whole
// seconds and the cap switch; the service-account token, when given, is the
// bearer token.
Result<DeferRCTokenFlowResponse> deferRCToken(http::Client& client, const url::URL& loginURI,
                                              const DeferRCTokenFlowParams& params);

// Redeems a deferred RC token; the service-account token, when given, is the
// bearer token.
Result<UndeferRCTokenFlowResponse> undeferRCToken(http::Client& client, const url::URL& loginURI,
                                                  const UndeferRCTokenFlowParams& params);

}  // namespace orvane::identity
