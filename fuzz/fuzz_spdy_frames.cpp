// The libFuzzer entry of fuzz_spdy_frames.hpp.
#include "fuzz_spdy_frames.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return orvane::fuzz::fuzzSpdyFrames(data, size);
}
