// The libFuzzer entry of fuzz_jwt.hpp.
#include "fuzz_jwt.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return orvane::fuzz::fuzzJwt(data, size);
}
