// The libFuzzer entry of fuzz_callback.hpp.
#include "fuzz_callback.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return orvane::fuzz::fuzzCallback(data, size);
}
