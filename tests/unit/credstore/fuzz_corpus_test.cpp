// Runs the store-file fuzz target over its seed corpus, so the target keeps
// building and its round-trip check holds for every seed.
#include "support/fuzz_corpus.hpp"

#include <gtest/gtest.h>

#include "../../../fuzz/fuzz_credstore_files.hpp"

namespace orvane::credstore {
namespace {

TEST(CredstoreFilesFuzzCorpus, EverySeedDecodesAndRoundTrips) {
  orvane::testing::runFuzzCorpus(
      "credstore_files", orvane::fuzz::fuzzCredstoreFiles, 4u, [](const orvane::testing::FuzzSeed& seed) {
        // Every seed is one of the two files, so a round trip is exercised.
        EXPECT_TRUE(decodeLoginTokenFile(seed.bytes) || decodeSTSTokenRecordsFile(seed.bytes));
      });
}

}  // namespace
}  // namespace orvane::credstore
