// The libFuzzer entry of fuzz_oidc_answers.hpp.
#include "fuzz_oidc_answers.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return orvane::fuzz::fuzzOidcAnswers(data, size);
}
