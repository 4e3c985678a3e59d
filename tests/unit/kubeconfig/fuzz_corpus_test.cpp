// Runs the kubeconfig fuzz target over its seed corpus, so the target keeps
// building and its write-and-read-back check holds for every seed.
#include "support/fuzz_corpus.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "../../../fuzz/fuzz_kubeconfig.hpp"
#include "kubeconfig/kubeconfig_file.hpp"

namespace orvane::kubeconfig {
namespace {

TEST(KubeconfigFuzzCorpus, EverySeedReadsAndPassesTheTarget) {
  orvane::testing::runFuzzCorpus(
      "kubeconfig", orvane::fuzz::fuzzKubeconfig, 5u, [](const orvane::testing::FuzzSeed& seed) {
        // Seeds named "refused_" are inputs the fuzzer found that must be refused;
        // every other one reads, so the round trip is exercised.
        const bool refused = std::filesystem::path(seed.path).filename().string().starts_with("refused_");
        auto file = KubeconfigFile::parse("/fuzz/config", seed.bytes);
        EXPECT_EQ(file.has_value(), !refused) << (file ? "read" : file.error().message());
      });
}

// kubectl refuses a kubeconfig that is not UTF-8; reading one and writing it
// back gave a file that no longer read.
TEST(KubeconfigFuzzCorpus, TextThatIsNotUtf8IsRefusedNamingTheLine) {
  const struct {
    std::string name;
    std::string text;
    int line;
  } cases[] = {
      {"stray continuation byte in a key",
       "users:\n- name: a\n  user:\n    va\x8e\x8a"
       "e: x\n",
       4},
      {"sequence cut short at the end", "current-context: \xc3", 1},
      {"overlong form of '/'",
       "current-context: a\xc0\xaf"
       "b\n",
       1},
      {"inside a comment", "# \xff\ncurrent-context: a\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = KubeconfigFile::parse("/fuzz/config", c.text);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().message(), "error loading config file \"/fuzz/config\": yaml: line " +
                                          std::to_string(c.line) + ": invalid UTF-8 octet sequence");
  }
  auto accented = KubeconfigFile::parse("/fuzz/config", "current-context: \"caf\xc3\xa9\"\n");
  ASSERT_TRUE(accented.has_value()) << accented.error().message();
  EXPECT_EQ(accented->currentContext(), "caf\xc3\xa9");
}

}  // namespace
}  // namespace orvane::kubeconfig
