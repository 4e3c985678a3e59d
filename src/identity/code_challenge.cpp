#include "identity/code_challenge.hpp"

#include <openssl/sha.h>

#include "platform/base64.hpp"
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
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(record.codeVerifier.data()), record.codeVerifier.size(),
         digest);
  record.codeChallenge = base64::encode(
      std::string_view(reinterpret_cast<const char*>(digest), sizeof digest), base64::kRawURLEncoding);
  record.codeChallengeMethod = "S256";
  return record;
}

Result<std::string> generateRandomString(RandomSource& random) {
  auto bytes = generateRandomBytes(random, 16);
  if (!bytes) return fail(errorf("failed to generate random string: %v", bytes.error()));
  return base64::encode(*bytes, base64::kURLEncoding);
}

}  // namespace orvane::identity
