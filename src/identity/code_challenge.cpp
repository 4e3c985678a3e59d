/*
 * Draws random bytes from the source it is given and turns 16 of them into base64url text; a
 * failed draw passes up through both functions, each putting its own prefix before the message.
 */
#include "identity/code_challenge.hpp"

#include "platform/base64.hpp"
#include "platform/format.hpp"

namespace orvane::identity {

Result<std::string> generateRandomBytes(RandomSource& random, std::size_t count) {
  auto bytes = random.bytes(count);
  if (!bytes) return fail(errorf("failed to generate random byte sequence: %v", bytes.error()));
  return bytes;
}

Result<std::string> generateRandomString(RandomSource& random) {
  auto bytes = generateRandomBytes(random, 16);
  if (!bytes) return fail(errorf("failed to generate random string: %v", bytes.error()));
  return base64::encode(*bytes, base64::kURLEncoding);
}

}  // namespace orvane::identity
