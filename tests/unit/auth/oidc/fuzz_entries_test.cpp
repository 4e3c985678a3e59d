// Runs the libFuzzer entries of the JWT reader and the callback handling over
// a small corpus, so that they keep building and their own checks hold on
// known inputs.
#include <gtest/gtest.h>

#include "../../../../fuzz/fuzz_callback.hpp"
#include "../../../../fuzz/fuzz_jwt.hpp"
#include "platform/base64.hpp"

namespace orvane::fuzz {
namespace {

int run(int (*entry)(const std::uint8_t*, std::size_t), const std::string& input) {
  return entry(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(FuzzEntries, HandleASmallCorpus) {
  const std::string header = base64::encode(R"({"alg":"RS256"})", base64::kRawURLEncoding);
  const std::string claims = base64::encode(R"({"exp":1})", base64::kRawURLEncoding);
  const std::vector<std::string> tokens{"",
                                        "...",
                                        header + "." + claims + ".",
                                        header + "." + claims + ".AA",
                                        "a.b.c",
                                        std::string("\xff\x00.\x01", 4)};
  for (const std::string& token : tokens) EXPECT_EQ(run(fuzzJwt, token), 0);

  const std::vector<std::string> requests{"/login",
                                          "/callback\nstate=x&code=y",
                                          "/callback\nstate=%zz",
                                          "/callback\ncode=y",
                                          "/callback\nstate=c3RhdGUtc3RhdGUtc3RhdGU%3D&code=abc",
                                          "/elsewhere\n",
                                          std::string("/callback\n\x00\xff", 12)};
  for (const std::string& request : requests) EXPECT_EQ(run(fuzzCallback, request), 0);
}

}  // namespace
}  // namespace orvane::fuzz
