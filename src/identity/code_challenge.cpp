#include "identity/code_challenge.hpp"

#include "platform/base64.hpp"
#include "platform/crypto.hpp"
#include "platform/format.hpp"

namespace orvane::identity {

Result<std::string> generateRandomBytes(RandomSource& random, std::size_t count) {
  auto bytes = random.bytes(count);
  if (!bytes) return fail(errorf("failed to generate random byte sequence: %v", bytes.error()));
  return bytes;
}

Result<codeChallengeRecord> newCodeChallengeRecord(RandomSource& random) {
  auto bytes = generateRandomBytes(random, 32);
  if (!bytes) return fail(errorf("failed to generate random code verifier: %v", bytes.error()));
  codeChallengeRecord record;
  record.codeVerifier = base64::encode(*bytes, base64::kRawURLEncoding);
  record.codeChallenge = base64::encode(crypto::sha256(record.codeVerifier), base64::kRawURLEncoding);
  record.codeChallengeMethod = "S256";
  return record;
}

Result<std::string> generateRandomString(RandomSource& random) {
  auto bytes = generateRandomBytes(random, 16);
  if (!bytes) return fail(errorf("failed to generate random string: %v", bytes.error()));
  return base64::encode(*bytes, base64::kURLEncoding);
}

}  // namespace orvane::identity
