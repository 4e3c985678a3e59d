// Proof Key for Code Exchange (RFC 7636, method "S256"): the verifier a client
// keeps and the challenge it sends with the authorization request. Both the
// identity service's login and the OIDC browser login use it.
#pragma once

#include <string>

#include "platform/error.hpp"
#include "platform/random.hpp"

namespace orvane::oidc {

// The PKCE values of one login.
struct codeChallengeRecord {
  std::string codeVerifier;         // 32 random bytes, base64url without padding: 43 characters
  std::string codeChallenge;        // SHA-256 of the verifier, base64url without padding
  std::string codeChallengeMethod;  // "S256"
};

// The method this program uses, and the only one it offers.
inline constexpr const char* kCodeChallengeMethodS256 = "S256";

// A fresh verifier and its challenge. A failing source gives "failed to
// generate random code verifier: failed to generate random byte sequence: %v".
Result<codeChallengeRecord> newCodeChallengeRecord(RandomSource& random);

}  // namespace orvane::oidc
