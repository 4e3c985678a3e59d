// Runs the centralized-configuration fuzz target over its seed corpus, so the
// target keeps building and its checks hold for every seed.
#include "support/fuzz_corpus.hpp"

#include <gtest/gtest.h>

#include "../../../fuzz/fuzz_centralized_config.hpp"
#include "identity/centralized_config.hpp"

namespace orvane::identity {
namespace {

TEST(CentralizedConfigFuzzCorpus, EverySeedDecodesAndPassesTheTarget) {
  orvane::testing::runFuzzCorpus("centralized_config", orvane::fuzz::fuzzCentralizedConfig, 2u,
                                 [](const orvane::testing::FuzzSeed& seed) {
                                   // Every seed decodes with clusters, so the target's checks are exercised.
                                   auto config = decodeCentralizedLoginConfig(seed.bytes);
                                   ASSERT_TRUE(config.has_value()) << config.error().message();
                                   EXPECT_FALSE(config->Spec.Cluster.empty());
                                 });
}

}  // namespace
}  // namespace orvane::identity
