// Exchanging the authorization code of a browser login for the service's
// access token.
#pragma once

#include <chrono>
#include <cstdint>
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

// `now` plus `seconds` of a server's "expires_in", held at the clock's
// limits when the sum would not fit.
std::chrono::system_clock::time_point expiryAfter(std::chrono::system_clock::time_point now,
                                                  std::int64_t seconds);

}  // namespace orvane::identity
