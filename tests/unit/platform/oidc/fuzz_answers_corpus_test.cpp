// Runs the OpenID provider answers fuzz target over its seed corpus, so the
// target keeps building and its checks hold for every seed.
#include <gtest/gtest.h>

#include "../../../../fuzz/fuzz_oidc_answers.hpp"
#include "support/fuzz_corpus.hpp"

namespace orvane::oidc {
namespace {

TEST(OidcAnswersFuzzCorpus, EverySeedIsReadByOneReaderAndPassesTheTarget) {
  const auto seeds = testing::fuzzSeeds("oidc_answers");
  const auto now = std::chrono::system_clock::now();
  for (const auto& seed : seeds) {
    SCOPED_TRACE(seed.path);
    // Every seed is an answer one of the readers accepts, so the target's
    // checks on accepted answers are exercised.
    fuzz::AnswerClient client(200, "application/json", seed.bytes);
    auto keys = parseJwks(seed.bytes);
    const bool accepted =
        discover(client, fuzz::kFuzzIssuer).has_value() || (keys && !keys->empty()) ||
        parseTokenResponse("application/json", seed.bytes, now).has_value() ||
        parseTokenResponse("application/x-www-form-urlencoded", seed.bytes, now).has_value();
    EXPECT_TRUE(accepted);
    EXPECT_EQ(
        fuzz::fuzzOidcAnswers(reinterpret_cast<const std::uint8_t*>(seed.bytes.data()), seed.bytes.size()),
        0);
  }
  EXPECT_GE(seeds.size(), 4u);
}

// cjose ended the process (an assertion) on a base64url value of impossible
// length; such a key is now left out of the key set like any unusable key.
TEST(OidcAnswersFuzzCorpus, KeysWithMalformedBase64urlAreLeftOut) {
  const std::string good = R"({"kty":"EC","crv":"P-256","x":"USNU4SyWORUFEMjpCoHdpn0gCYB0LQGIPHbHRdFyqXQ",)"
                           R"("y":"58RwVQSHisMSpiCAvviE8a1Ceb52z_s5y18E78DCsGE"})";
  const std::vector<std::string> malformed = {
      R"({"kty":"RSA","n":"AAAAA","e":"AQAB"})",           // 5 characters: no encoding is that long
      R"({"kty":"RSA","n":"AAAA=","e":"AQAB"})",           // padding
      R"({"kty":"RSA","n":"AA+/","e":"AQAB"})",            // the standard alphabet
      R"({"kty":"RSA","n":7,"e":"AQAB"})",                 // not text
      R"({"kty":"EC","crv":"P-256","x":"A","y":"AAAA"})",  // 1 character
  };
  for (const auto& key : malformed) {
    SCOPED_TRACE(key);
    auto keys = parseJwks(R"({"keys":[)" + key + "," + good + "]}");
    ASSERT_TRUE(keys.has_value()) << keys.error().message();
    EXPECT_EQ(keys->size(), 1u);
    EXPECT_FALSE(Jwk::import(nlohmann::json::parse(key)).has_value());
  }
}

}  // namespace
}  // namespace orvane::oidc
