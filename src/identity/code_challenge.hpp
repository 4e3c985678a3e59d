// The random values of one browser login: the PKCE verifier and challenge
// (RFC 7636, method "S256") and the session nonce.
#pragma once

#include <cstddef>
#include <string>

#include "platform/error.hpp"
#include "platform/random.hpp"

namespace orvane::identity {

// The PKCE values of one login.
struct codeChallengeRecord {
  std::string codeVerifier;         // 32 random bytes, base64url without padding: 43 characters
  std::string codeChallenge;        // SHA-256 of the verifier, base64url without padding
  std::string codeChallengeMethod;  // "S256"
};

// `count` bytes from `random`; fails with "failed to generate random byte
// sequence: %v".
Result<std::string> generateRandomBytes(RandomSource& random, std::size_t count);

// A fresh verifier and its challenge.
Result<codeChallengeRecord> newCodeChallengeRecord(RandomSource& random);

// 16 random bytes in base64url with padding: 24 characters ending in "==".
Result<std::string> generateRandomString(RandomSource& random);

}  // namespace orvane::identity
