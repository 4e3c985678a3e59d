// Runs the AWS files fuzz target over its seed corpus, so the target keeps
// building and its checks hold for every seed.
#include "support/fuzz_corpus.hpp"

#include <gtest/gtest.h>

#include "../../../../fuzz/fuzz_aws_files.hpp"

namespace orvane::aws {
namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(AwsFilesFuzzCorpus, EverySeedIsReadByItsReaderAndPassesTheTarget) {
  const auto seeds = testing::fuzzSeeds("aws_files");
  for (const auto& seed : seeds) {
    SCOPED_TRACE(seed.path);
    // Each seed is accepted by the reader its kind names (.ini a shared file,
    // .json a credential answer, .txt a command line), so the target reaches
    // past the first checks.
    if (endsWith(seed.path, ".ini")) {
      auto ini = parseIni(seed.bytes, "seed");
      EXPECT_TRUE(ini.has_value()) << ini.error().message();
    } else if (endsWith(seed.path, ".json")) {
      const bool accepted = credentialsFromJson(seed.bytes, kProcessKeys, "seed").has_value() ||
                            credentialsFromJson(seed.bytes, kSsoKeys, "seed", "roleCredentials").has_value();
      EXPECT_TRUE(accepted);
    } else {
      auto words = splitCommandLine(seed.bytes);
      EXPECT_TRUE(words.has_value()) << words.error().message();
    }
    EXPECT_EQ(fuzz::fuzzAwsFiles(reinterpret_cast<const std::uint8_t*>(seed.bytes.data()), seed.bytes.size()),
              0);
  }
  EXPECT_GE(seeds.size(), 5u);
}

// Expiration times past what the clock holds overflowed when converted; they
// are held at the clock's limits instead.
TEST(AwsFilesFuzzCorpus, ExpirationsBeyondTheClockAreHeldAtItsLimits) {
  using std::chrono::system_clock;
  const struct {
    std::string name;
    std::string expiration;  // JSON value
    system_clock::time_point expected;
  } cases[] = {
      {"year 5322", R"("5322-01-01T00:00:00Z")", system_clock::time_point::max()},
      {"year 0001", R"("0001-01-01T00:00:00Z")", system_clock::time_point::min()},
      {"milliseconds past the end", "9000000000000000000", system_clock::time_point::max()},
      {"milliseconds before the start", "-9000000000000000000", system_clock::time_point::min()},
      {"an ordinary time", R"("2030-01-01T00:00:00Z")", system_clock::from_time_t(1893456000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer =
        R"({"AccessKeyId":"AKID","SecretAccessKey":"secret","Expiration":)" + c.expiration + "}";
    auto credentials = credentialsFromJson(answer, kProcessKeys, "test");
    ASSERT_TRUE(credentials.has_value()) << credentials.error().message();
    EXPECT_EQ(credentials->expiration, c.expected);
  }
}

}  // namespace
}  // namespace orvane::aws
