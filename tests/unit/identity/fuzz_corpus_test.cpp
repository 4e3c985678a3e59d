// Runs the centralized-configuration fuzz target over its seed corpus, so the
// target keeps building and its checks hold for every seed.
#include "support/fuzz_corpus.hpp"

#include <gtest/gtest.h>

#include "../../../fuzz/fuzz_centralized_config.hpp"
#include "identity/centralized_config.hpp"

namespace orvane::identity {
namespace {

TEST(CentralizedConfigFuzzCorpus, EverySeedDecodesAndPassesTheTarget) {
  const auto seeds = testing::fuzzSeeds("centralized_config");
  for (const auto& seed : seeds) {
    SCOPED_TRACE(seed.path);
    // Every seed decodes with clusters, so the target's checks are exercised.
    auto config = decodeCentralizedLoginConfig(seed.bytes);
    ASSERT_TRUE(config.has_value()) << config.error().message();
    EXPECT_FALSE(config->Spec.Cluster.empty());
    EXPECT_EQ(orvane::fuzz::fuzzCentralizedConfig(reinterpret_cast<const std::uint8_t*>(seed.bytes.data()),
                                                  seed.bytes.size()),
              0);
  }
  EXPECT_GE(seeds.size(), 2u);
}

}  // namespace
}  // namespace orvane::identity
