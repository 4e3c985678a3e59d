// Cryptographically secure random bytes, behind an interface so a failing
// source can be put in its place.
#pragma once

#include <cstddef>
#include <string>

#include "platform/error.hpp"

namespace orvane {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Returns `count` random bytes, or an error naming why the source failed.
  virtual Result<std::string> bytes(std::size_t count) = 0;
};

// The system's secure source (OpenSSL's RAND_bytes). Safe from any thread.
RandomSource& secureRandom();

}  // namespace orvane
