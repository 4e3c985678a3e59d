// The random values of one browser login: the PKCE verifier and challenge
// (platform/oidc/pkce) and the session nonce.
#pragma once

#include <cstddef>
#include <string>

#include "platform/error.hpp"
#include "platform/oidc/pkce.hpp"
#include "platform/random.hpp"

namespace orvane::identity {

using oidc::codeChallengeRecord;
using oidc::newCodeChallengeRecord;

// `count` bytes from `random`; fails with "failed to generate random byte
// sequence: %v".
Result<std::string> generateRandomBytes(RandomSource& random, std::size_t count);

// 16 random bytes in base64url with padding: 24 characters ending in "==".
Result<std::string> generateRandomString(RandomSource& random);

}  // namespace orvane::identity
