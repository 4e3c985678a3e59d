// The libFuzzer entry of fuzz_centralized_config.hpp.
#include "fuzz_centralized_config.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return orvane::fuzz::fuzzCentralizedConfig(data, size);
}
