// Runs the store-file fuzz target over its seed corpus, so the target keeps
// building and its round-trip check holds for every seed.
#include "support/fuzz_corpus.hpp"

#include <gtest/gtest.h>

#include "../../../fuzz/fuzz_credstore_files.hpp"

namespace orvane::credstore {
namespace {

TEST(CredstoreFilesFuzzCorpus, EverySeedDecodesAndRoundTrips) {
  const auto seeds = orvane::testing::fuzzSeeds("credstore_files");
  for (const auto& seed : seeds) {
    SCOPED_TRACE(seed.path);
    // Every seed is one of the two files, so a round trip is exercised.
    EXPECT_TRUE(decodeLoginTokenFile(seed.bytes) || decodeSTSTokenRecordsFile(seed.bytes));
    EXPECT_EQ(orvane::fuzz::fuzzCredstoreFiles(reinterpret_cast<const std::uint8_t*>(seed.bytes.data()),
                                               seed.bytes.size()),
              0);
  }
  EXPECT_GE(seeds.size(), 4u);
}

}  // namespace
}  // namespace orvane::credstore
