// Runs the libFuzzer entries of the JWT reader and the callback handling over
// a small corpus, so that they keep building and their own checks hold on
// known inputs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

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

// The threads of this process.
std::ptrdiff_t threadCount() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                       std::filesystem::directory_iterator());
}

// The callback entry's target lives until the program exits; its issuer's
// threads must end with it, or they still run during the leak check at exit.
TEST(FuzzEntries, TheCallbackTargetEndsItsThreads) {
  const std::ptrdiff_t before = threadCount();
  {
    CallbackTarget target;
    EXPECT_GT(threadCount(), before) << "the issuer serves from threads of its own";
  }
  // A joined thread leaves the task list a moment after its join returns.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (threadCount() != before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(threadCount(), before);
}

}  // namespace
}  // namespace orvane::fuzz
