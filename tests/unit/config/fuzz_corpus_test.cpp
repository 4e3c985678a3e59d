// Runs the login-configuration fuzz target over its seed corpus, so the target
// keeps building and its round-trip check holds for every seed.
#include "support/fuzz_corpus.hpp"

#include <gtest/gtest.h>

#include "../../../fuzz/fuzz_client_config.hpp"
#include "config/client_config_loader.hpp"

namespace orvane::config {
namespace {

TEST(ClientConfigFuzzCorpus, EverySeedReadsAndRoundTrips) {
  const auto seeds = orvane::testing::fuzzSeeds("client_config");
  for (const auto& seed : seeds) {
    SCOPED_TRACE(seed.path);
    // Every seed is a readable file, so the round trip below is exercised.
    auto configs = readClientConfigDocuments(seed.bytes);
    EXPECT_TRUE(configs.has_value()) << configs.error().message();
    EXPECT_EQ(orvane::fuzz::fuzzClientConfig(reinterpret_cast<const std::uint8_t*>(seed.bytes.data()),
                                             seed.bytes.size()),
              0);
  }
  EXPECT_GE(seeds.size(), 4u);
}

}  // namespace
}  // namespace orvane::config
