// The libFuzzer entry of fuzz_kubeconfig.hpp.
#include "fuzz_kubeconfig.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return orvane::fuzz::fuzzKubeconfig(data, size);
}
