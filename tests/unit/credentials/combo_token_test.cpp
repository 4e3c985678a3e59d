/*
 * Checks the combo token, which packs an ID token and an access token into one bearer token, in
 * both directions. EncodedComboToken must yield padded base64 text whose decoded bytes match a
 * protobuf layout, and parseBearerToken must get both tokens back from those bytes. Invalid UTF-8
 * and malformed messages must come back as errors.
 */
#include "credentials/combo_token.hpp"

#include <gtest/gtest.h>

#include "platform/base64.hpp"

namespace orvane::credentials {
namespace {

std::string bytesOf(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(EncodedComboToken, WireLayout) {
  struct Case {
    std::string name;
    std::string idToken;
    std::string accessToken;
    std::string wantPrefix;
    std::size_t wantSize;
  };
  // Byte 0x0A opens field 1 and 0x12 field 2, each followed by a varint length. For 100 and 40
  // bytes the inner message takes 2 + 100 + 2 + 40 = 144 bytes, written as 0x90 0x01; the outer
  // tag and length add three, giving 147.
  const std::vector<Case> cases = {
      {"short tokens", "abc", "xy", bytesOf({0x0A, 0x09, 0x0A, 0x03}) + "abc" + bytesOf({0x12, 0x02}) + "xy",
       11},
      {"two-byte length", std::string(100, 'i'), std::string(40, 'a'),
       bytesOf({0x0A, 0x90, 0x01, 0x0A, 0x64}), 147},
      {"empty access token left out", "abc", "", bytesOf({0x0A, 0x05, 0x0A, 0x03}) + "abc", 7},
      {"both empty", "", "", bytesOf({0x0A, 0x00}), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = EncodedComboToken(c.idToken, c.accessToken);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(text->size() % 4, 0u);
    auto bytes = base64::decode(*text, base64::kStdEncoding);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), c.wantSize);
    EXPECT_EQ(bytes->substr(0, c.wantPrefix.size()), c.wantPrefix);

    auto parsed = parseBearerToken(*bytes);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    ASSERT_NE(parsed->GetOidcComboToken(), nullptr);
    EXPECT_EQ(parsed->GetOidcComboToken()->GetIdToken(), c.idToken);
    EXPECT_EQ(parsed->GetOidcComboToken()->GetAccessToken(), c.accessToken);
  }
}

TEST(EncodedComboToken, RefusesInvalidUtf8) {
  auto text = EncodedComboToken("ok", "bad\xff");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), "could not encode combo token: string field contains invalid UTF-8");
}

TEST(ParseBearerToken, RejectsTruncatedMessages) {
  // The inputs are a tag without a length, a length of five with one byte after it, and field 1
  // sent as a varint instead of a length-delimited message.
  for (const std::string& bytes : {bytesOf({0x0A}), bytesOf({0x0A, 0x05, 0x0A}), bytesOf({0x08, 0x01})}) {
    EXPECT_FALSE(parseBearerToken(bytes).has_value());
  }
}

}  // namespace
}  // namespace orvane::credentials
