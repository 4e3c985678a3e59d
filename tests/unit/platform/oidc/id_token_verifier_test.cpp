/*
 * Checks ID token verification with keys generated in the test process: signature, algorithm,
 * issuer, audience, times, and when the key set is fetched. The fixture signs claims with private
 * test keys and publishes their public halves through a fake key set, which the verifier reads
 * along with a fixed clock. Each test starts from claims that pass and an empty key cache, then
 * changes claims, algorithms or published keys.
 */
#include "platform/oidc/id_token_verifier.hpp"

#include <gtest/gtest.h>

#include "unit/platform/oidc/test_signer.hpp"

namespace orvane::oidc {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using testing::TestSigningKey;

// The RSA and elliptic curve algorithms. "none" and the HMAC family are absent; the refusal cases
// list them by hand to show that listing does not enable them.
const std::vector<std::string> kAllAlgorithms{"RS256", "RS384", "RS512", "PS256", "PS384",
                                              "PS512", "ES256", "ES384", "ES512"};

// A key set whose "remote" side the test changes; records how often it was fetched.
class RecordingKeySet final : public KeySet {
 public:
  std::vector<json> published;  // what a fetch returns
  int fetches = 0;

  // Fetches only while nothing is cached, so a change to published stays unseen until the verifier
  // asks for a refresh.
  Result<std::vector<Jwk>> keys() override {
    if (!cached_) return refresh();
    return *cached_;
  }
  // The keys pass through parseJwks as text, as a provider's answer would. The result replaces the
  // whole cache, so a key that is no longer published is gone after a refresh.
  Result<std::vector<Jwk>> refresh() override {
    ++fetches;
    TRY_ASSIGN(auto parsed, parseJwks(json{{"keys", published}}.dump()));
    cached_ = parsed;
    return parsed;
  }

 private:
  std::optional<std::vector<Jwk>> cached_;
};

class IDTokenVerifierTest : public ::testing::Test {
 protected:
  // Generating RSA keys is slow, so both keys are made once and shared by the tests of the suite,
  // which only sign with them.
  static void SetUpTestSuite() {
    rsaKey_ = new TestSigningKey(TestSigningKey::rsa("rsa-1"));
    ecKey_ = new TestSigningKey(TestSigningKey::ec("ec-1"));
  }
  static void TearDownTestSuite() {
    delete rsaKey_;
    delete ecKey_;
  }

  // Nothing is fetched until the first verification, so a test may still add to published in its
  // body.
  void SetUp() override { keys_->published = {rsaKey_->publicJwk(), ecKey_->publicJwk()}; }

  // A baseline that passes: it expires in 600 seconds and is issued and valid from now. Changing
  // one claim leaves one cause for a refusal.
  json claims() const {
    const auto now = std::chrono::duration_cast<seconds>(clock_.now().time_since_epoch()).count();
    return {{"iss", kIssuer},   {"aud", "kubectl"}, {"sub", "alice"}, {"nonce", "n-1"},
            {"exp", now + 600}, {"iat", now},       {"nbf", now}};
  }

  // Verifiers made in one test share keys_, and with it the cache and the fetch count.
  IDTokenVerifier verifier(std::vector<std::string> algorithms = kAllAlgorithms) const {
    return IDTokenVerifier(kIssuer, keys_, VerifierConfig{"kubectl", std::move(algorithms)}, clock_);
  }

  static constexpr const char* kIssuer = "https://issuer.example";
  static TestSigningKey* rsaKey_;
  static TestSigningKey* ecKey_;
  std::shared_ptr<RecordingKeySet> keys_ = std::make_shared<RecordingKeySet>();
  FixedClock clock_{std::chrono::system_clock::time_point(seconds(1'800'000'000))};
};

TestSigningKey* IDTokenVerifierTest::rsaKey_ = nullptr;
TestSigningKey* IDTokenVerifierTest::ecKey_ = nullptr;

TEST_F(IDTokenVerifierTest, AcceptsTokensOfEveryKeyTypeAndReadsTheClaims) {
  // ES384 needs a key on the P-384 curve, so a third key is published here, before the first
  // verification fills the cache.
  const TestSigningKey ec384 = TestSigningKey::ec("ec-384", CJOSE_JWK_EC_P_384);
  keys_->published.push_back(ec384.publicJwk());
  json arrayAudience = claims();
  arrayAudience["aud"] = json::array({"other", "kubectl"});
  struct Case {
    std::string name;
    std::string token;
  };
  const std::vector<Case> cases{
      {"RS256", rsaKey_->sign("RS256", claims())},
      {"PS512", rsaKey_->sign("PS512", claims())},
      {"ES256", ecKey_->sign("ES256", claims())},
      {"ES384", ec384.sign("ES384", claims())},
      {"audience list naming the client", rsaKey_->sign("RS256", arrayAudience)},
      {"no key id: every fitting key is tried", ecKey_->sign("ES256", claims(), /*withKeyId=*/false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto token = verifier().verify(c.token);
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(token->issuer, kIssuer);
    EXPECT_EQ(token->subject, "alice");
    EXPECT_EQ(token->nonce, "n-1");
    EXPECT_EQ(token->expiry, clock_.now() + seconds(600));
  }
}

TEST_F(IDTokenVerifierTest, RefusesTokensThatMustNotPass) {
  // The verifier finds the published rsa-1 by its id, so only the signature can give this token
  // away.
  const TestSigningKey impostor = TestSigningKey::rsa("rsa-1");  // same key id, other key
  json header = {{"alg", "none"}, {"kid", "rsa-1"}};
  // Changes one claim in a new copy of the baseline. A null value erases the claim instead of
  // writing a JSON null, so the cases without audience or expiry really lack it.
  const auto with = [this](const char* key, json value) {
    json c = claims();
    if (value.is_null()) {
      c.erase(key);
    } else {
      c[key] = std::move(value);
    }
    return c;
  };
  const auto now = std::chrono::duration_cast<seconds>(clock_.now().time_since_epoch()).count();
  struct Case {
    std::string name;
    std::string token;
    std::vector<std::string> algorithms;
    std::string error;
  };
  // The HS256 token is keyed with the public key, which anyone can read, so accepting it would let
  // anybody mint tokens. Expiry has no tolerance: now - 1 is refused. The nbf and iat claims may
  // lie a little ahead, but 301 seconds is too far.
  const std::vector<Case> cases{
      {"alg none",
       testing::handMadeToken({{"alg", "none"}}, claims()),
       {"none", "RS256"},
       "unsupported algorithm"},
      {"HMAC over the public key, even when listed",
       testing::handMadeToken({{"alg", "HS256"}, {"kid", "rsa-1"}}, claims(), rsaKey_->publicJwk().dump()),
       {"HS256", "RS256"},
       "unsupported algorithm, got \"HS256\""},
      {"algorithm not in the list", rsaKey_->sign("RS256", claims()), {"ES256"}, "unsupported algorithm"},
      {"RSA algorithm named for an EC key",
       testing::handMadeToken({{"alg", "RS256"}, {"kid", "ec-1"}}, claims()) + "AAAA", kAllAlgorithms,
       "does not match"},
      {"signed by another key with the same key id", impostor.sign("RS256", claims()), kAllAlgorithms,
       "does not match"},
      {"payload changed after signing",
       [&] {
         std::string token = rsaKey_->sign("RS256", claims());
         // Swaps the middle segment and keeps the other two with their dots, so the token stays
         // well formed and only the signature fails. For "h.p.s" the first dot is at 1: substr(0,
         // 2) gives "h." and the search from 2 finds the rest, ".s".
         const std::size_t dot = token.find('.');
         const std::string other = base64::encode(with("sub", "mallory").dump(), base64::kRawURLEncoding);
         return token.substr(0, dot + 1) + other + token.substr(token.find('.', dot + 1));
       }(),
       kAllAlgorithms, "does not match"},
      {"other issuer", rsaKey_->sign("RS256", with("iss", "https://evil.example")), kAllAlgorithms,
       "issued by a different provider, expected \"https://issuer.example\" got \"https://evil.example\""},
      {"audience without the client", rsaKey_->sign("RS256", with("aud", json::array({"a", "b"}))),
       kAllAlgorithms, "expected audience \"kubectl\""},
      {"no audience", rsaKey_->sign("RS256", with("aud", nullptr)), kAllAlgorithms, "expected audience"},
      {"expired a second ago", rsaKey_->sign("RS256", with("exp", now - 1)), kAllAlgorithms,
       "token is expired"},
      {"no expiry", rsaKey_->sign("RS256", with("exp", nullptr)), kAllAlgorithms, "no expiry"},
      {"not before lies beyond the skew", rsaKey_->sign("RS256", with("nbf", now + 301)), kAllAlgorithms,
       "before the nbf"},
      {"issued beyond the skew", rsaKey_->sign("RS256", with("iat", now + 301)), kAllAlgorithms,
       "before the iat"},
      {"not three segments", "abc.def", kAllAlgorithms, "malformed jwt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto token = verifier(c.algorithms).verify(c.token);
    ASSERT_FALSE(token);
    EXPECT_NE(token.error().message().find(c.error), std::string::npos) << token.error().message();
    // Searches for the token as a whole, not for its single segments.
    EXPECT_EQ(token.error().message().find(c.token), std::string::npos) << "the token leaked into the error";
  }
}

TEST_F(IDTokenVerifierTest, AllowsClockSkewOnNotBeforeAndIssuedAt) {
  const auto now = std::chrono::duration_cast<seconds>(clock_.now().time_since_epoch()).count();
  json c = claims();
  // Passes at 299 seconds ahead, where the refusal cases fail at 301, so the tolerated skew ends
  // between the two.
  c["nbf"] = now + 299;
  c["iat"] = now + 299;
  auto token = verifier().verify(rsaKey_->sign("RS256", c));
  EXPECT_TRUE(token) << token.error().message();
}

TEST_F(IDTokenVerifierTest, FetchesTheKeysAgainOnceForAnUnknownKeyId) {
  const IDTokenVerifier v = verifier();
  // The first verification fills the empty cache with one fetch; the second finds ec-1 in that
  // same set.
  ASSERT_TRUE(v.verify(rsaKey_->sign("RS256", claims())));
  ASSERT_TRUE(v.verify(ecKey_->sign("ES256", claims())));
  EXPECT_EQ(keys_->fetches, 1) << "known keys are not fetched again";

  // The provider rotates to a new key.
  const TestSigningKey rotated = TestSigningKey::rsa("rsa-2");
  // The old keys are withdrawn, but the cache still holds them. It has no rsa-2, which is what
  // triggers the second fetch.
  keys_->published = {rotated.publicJwk()};
  auto token = v.verify(rotated.sign("RS256", claims()));
  EXPECT_TRUE(token) << token.error().message();
  EXPECT_EQ(keys_->fetches, 2);

  // A key id the provider does not have either: one more fetch, then failure.
  const TestSigningKey unknown = TestSigningKey::rsa("rsa-3");
  // An earlier refresh does not stop this one: each token with an unknown key id costs one fetch,
  // and the verifier does not loop.
  token = v.verify(unknown.sign("RS256", claims()));
  ASSERT_FALSE(token);
  EXPECT_NE(token.error().message().find("no key with key id \"rsa-3\""), std::string::npos);
  EXPECT_EQ(keys_->fetches, 3);
}

}  // namespace
}  // namespace orvane::oidc
