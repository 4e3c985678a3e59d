/*
 * Hands out one process-wide source that turns OpenSSL's generator into byte strings and its error
 * queue into failure messages.
 */
#include "platform/random.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

namespace orvane {

namespace {

class OpenSslRandom final : public RandomSource {
 public:
  Result<std::string> bytes(std::size_t count) override {
    // RAND_bytes takes its length as an int, so a larger count is refused before the cast could
    // change it.
    if (count > static_cast<std::size_t>(INT_MAX)) return fail("too many random bytes requested");
    std::string out(count, '\0');
    if (count == 0) return out;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
      char reason[256];
      ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
      return fail(reason);
    }
    return out;
  }
};

}  // namespace

RandomSource& secureRandom() {
  static OpenSslRandom source;
  return source;
}

}  // namespace orvane
