// The libFuzzer entry of fuzz_aws_files.hpp.
#include "fuzz_aws_files.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return orvane::fuzz::fuzzAwsFiles(data, size);
}
