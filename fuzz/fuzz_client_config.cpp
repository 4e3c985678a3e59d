// The libFuzzer entry of fuzz_client_config.hpp.
#include "fuzz_client_config.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return orvane::fuzz::fuzzClientConfig(data, size);
}
