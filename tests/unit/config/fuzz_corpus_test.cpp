// Runs the login-configuration fuzz target over its seed corpus, so the target
// keeps building and its round-trip check holds for every seed.
#define ORVANE_FUZZ_NO_ENTRY
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../../../fuzz/fuzz_client_config.cpp"
#include "config/client_config_loader.hpp"

namespace orvane::config {
namespace {

TEST(ClientConfigFuzzCorpus, EverySeedReadsAndRoundTrips) {
  const char* root = std::getenv("ORVANE_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  std::filesystem::path corpus = std::filesystem::path(root) / "fuzz" / "corpus" / "client_config";
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string bytes = text.str();
    // Every seed is a readable file, so the round trip below is exercised.
    auto configs = readClientConfigDocuments(bytes);
    EXPECT_TRUE(configs.has_value()) << configs.error().message();
    EXPECT_EQ(
        orvane::fuzz::fuzzClientConfig(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
    ++seeds;
  }
  EXPECT_GE(seeds, 4);
}

}  // namespace
}  // namespace orvane::config
