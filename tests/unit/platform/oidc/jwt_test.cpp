/*
 * Covers splitting a compact JWT into header, claims and signature, and refusing malformed input.
 * Signatures are not verified at this stage, so arbitrary bytes can serve as one. The tests build
 * segments from plain text and join them with dots, spoiling one part per case.
 */
#include "platform/oidc/jwt.hpp"

#include <gtest/gtest.h>

#include "platform/base64.hpp"

namespace orvane::oidc {
namespace {

// Encodes as unpadded base64url; the padded case adds its "=" by hand.
std::string segment(std::string_view text) {
  return base64::encode(text, base64::kRawURLEncoding);
}

TEST(ParseJwt, ReadsHeaderClaimsAndSignature) {
  const std::string input =
      segment(R"({"alg":"RS256","kid":"k"})") + "." + segment(R"({"exp":1700000000.9})");
  // The byte 0xff is not valid UTF-8, which shows that the signature is kept as raw bytes.
  auto jwt = parseJwt(input + "." + segment("sig\xff"));
  ASSERT_TRUE(jwt) << jwt.error().message();
  EXPECT_EQ(jwt->header["alg"], "RS256");
  EXPECT_EQ(jwt->claims["exp"], 1700000000.9);
  // The first two segments exactly as received. The signature covers those bytes, so encoding the
  // parsed JSON again could break verification.
  EXPECT_EQ(jwt->signingInput, input);
  EXPECT_EQ(jwt->signature, "sig\xff");
}

TEST(ParseJwt, RefusesMalformedTokensWithoutEchoingThem) {
  const std::string header = segment(R"({"alg":"RS256"})");
  const std::string claims = segment(R"({"sub":"secret-subject"})");
  struct Case {
    std::string name;
    std::string token;
    std::string error;
  };
  const std::vector<Case> cases{
      {"two segments", header + "." + claims, "expected three dot-separated segments"},
      {"four segments", header + "." + claims + ".x.y", "expected three dot-separated segments"},
      {"padded header", segment(R"({"alg":"RS256"})") + "=." + claims + ".", "malformed jwt header"},
      {"standard alphabet", header + "." + claims + ".a+b/", "malformed jwt signature"},
      {"header not JSON", segment("{alg") + "." + claims + ".", "malformed jwt header: not valid JSON"},
      {"header an array", segment("[1]") + "." + claims + ".", "malformed jwt header: not a JSON object"},
      {"no alg", segment(R"({"kid":"k"})") + "." + claims + ".", "no \"alg\" string"},
      {"alg a number", segment(R"({"alg":256})") + "." + claims + ".", "no \"alg\" string"},
      {"claims a string", header + "." + segment(R"("secret-subject")") + ".", "malformed jwt payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto jwt = parseJwt(c.token);
    ASSERT_FALSE(jwt);
    EXPECT_NE(jwt.error().message().find(c.error), std::string::npos) << jwt.error().message();
    // Neither the decoded subject nor, below, the encoded claims segment may appear in the
    // message.
    EXPECT_EQ(jwt.error().message().find("secret-subject"), std::string::npos);
    EXPECT_EQ(jwt.error().message().find(claims), std::string::npos);
  }
}

}  // namespace
}  // namespace orvane::oidc
