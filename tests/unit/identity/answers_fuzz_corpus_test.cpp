// Runs the identity-service answers fuzz target over its seed corpus, so the
// target keeps building and every flow reads each seed without crashing.
#include <gtest/gtest.h>

#include "../../../fuzz/fuzz_identity_answers.hpp"
#include "support/fuzz_corpus.hpp"

namespace orvane::identity {
namespace {

TEST(IdentityAnswersFuzzCorpus, EverySeedPassesTheTarget) {
  int jsonBodies = 0;
  testing::runFuzzCorpus("identity_answers", fuzz::fuzzIdentityAnswers, 6u,
                         [&](const testing::FuzzSeed& seed) {
                           const auto* data = reinterpret_cast<const std::uint8_t*>(seed.bytes.data());
                           if (json_answer::parse(fuzz::statusAndBody(data, seed.bytes.size()).second))
                             ++jsonBodies;
                         });
  // Most seeds are JSON answers, so the flows get past the syntax check.
  EXPECT_GE(jsonBodies, 5);
}

}  // namespace
}  // namespace orvane::identity
