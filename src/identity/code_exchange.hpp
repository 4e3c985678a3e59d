// Exchanging the authorization code of a browser login for the service's
// access token.
#pragma once

#include <string>

#include "identity/token_acquirer.hpp"
#include "platform/clock.hpp"
#include "platform/http_client.hpp"

namespace orvane::identity {

// POSTs the code and the PKCE verifier to "/oauth/v1alpha1/token" below the
// login URI (whose query and user information are kept) and returns the
// access token with its expiry: `clock`'s time once the answer has been read,
// plus "expires_in" seconds.
Result<TokenRecord> exchangeAuthorizationCodeForToken(http::Client& client, const Clock& clock,
                                                      const std::string& code, const std::string& loginURI,
                                                      const std::string& codeVerifier);

}  // namespace orvane::identity
