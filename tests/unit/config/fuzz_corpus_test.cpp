// Runs the login-configuration fuzz target over its seed corpus, so the target
// keeps building and its round-trip check holds for every seed.
#include "support/fuzz_corpus.hpp"

#include <gtest/gtest.h>

#include "../../../fuzz/fuzz_client_config.hpp"
#include "config/client_config_loader.hpp"

namespace orvane::config {
namespace {

TEST(ClientConfigFuzzCorpus, EverySeedReadsAndRoundTrips) {
  orvane::testing::runFuzzCorpus("client_config", orvane::fuzz::fuzzClientConfig, 4u,
                                 [](const orvane::testing::FuzzSeed& seed) {
                                   // Every seed is a readable file, so the round trip is exercised.
                                   auto configs = readClientConfigDocuments(seed.bytes);
                                   EXPECT_TRUE(configs.has_value()) << configs.error().message();
                                 });
}

}  // namespace
}  // namespace orvane::config
