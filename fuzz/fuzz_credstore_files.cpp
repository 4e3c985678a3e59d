// The libFuzzer entry of fuzz_credstore_files.hpp.
#include "fuzz_credstore_files.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return orvane::fuzz::fuzzCredstoreFiles(data, size);
}
