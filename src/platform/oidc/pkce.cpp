/*
 * Draws 32 random bytes, encodes them as the verifier and derives the challenge from that text.
 */
#include "platform/oidc/pkce.hpp"

#include "platform/base64.hpp"
#include "platform/crypto.hpp"
#include "platform/format.hpp"

namespace orvane::oidc {

Result<codeChallengeRecord> newCodeChallengeRecord(RandomSource& random) {
  auto bytes = random.bytes(32);
  if (!bytes) {
    return fail(errorf("failed to generate random code verifier: %v",
                       errorf("failed to generate random byte sequence: %v", bytes.error())));
  }
  codeChallengeRecord record;
  record.codeVerifier = base64::encode(*bytes, base64::kRawURLEncoding);
  // The hash covers the 43 encoded characters, not the 32 raw bytes, because the server hashes the
  // verifier text it receives.
  record.codeChallenge = base64::encode(crypto::sha256(record.codeVerifier), base64::kRawURLEncoding);
  record.codeChallengeMethod = kCodeChallengeMethodS256;
  return record;
}

}  // namespace orvane::oidc
