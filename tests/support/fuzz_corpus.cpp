#include "support/fuzz_corpus.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    seeds.push_back({entry.path().string(), text.str()});
  }
  if (error) ADD_FAILURE() << "cannot read " << corpus << ": " << error.message();
  return seeds;
}

}  // namespace orvane::testing
