/*
 * Loads a fuzz target's seed files into memory and feeds each to the target inside an ordinary
 * gtest test, so the corpus is exercised without a fuzzing engine.
 */
#include "support/fuzz_corpus.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/file_text.hpp"

namespace orvane::testing {

std::vector<FuzzSeed> fuzzSeeds(const std::string& target) {
  const char* root = std::getenv("ORVANE_SOURCE_DIR");
  if (root == nullptr) {
    ADD_FAILURE() << "ORVANE_SOURCE_DIR is not set";
    return {};
  }
  const auto corpus = std::filesystem::path(root) / "fuzz" / "corpus" / target;
  std::error_code error;
  std::vector<FuzzSeed> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(corpus, error)) {
    seeds.push_back({entry.path().string(), readFile(entry.path())});
  }
  // With an error code, opening a missing directory gives an empty iteration instead of an
  // exception, so the error is reported after the loop.
  if (error) ADD_FAILURE() << "cannot read " << corpus << ": " << error.message();
  return seeds;
}

void runFuzzCorpus(const std::string& corpus, FuzzTarget target, std::size_t minimumSeeds,
                   const std::function<void(const FuzzSeed&)>& check) {
  const auto seeds = fuzzSeeds(corpus);
  for (const auto& seed : seeds) {
    SCOPED_TRACE(seed.path);
    check(seed);
    // A fatal assertion returns only from `check` itself, so the loop has to ask gtest whether to
    // stop.
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(target(reinterpret_cast<const std::uint8_t*>(seed.bytes.data()), seed.bytes.size()), 0);
  }
  EXPECT_GE(seeds.size(), minimumSeeds);
}

}  // namespace orvane::testing
