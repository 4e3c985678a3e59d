/*
 * Checks base64 encoding and decoding in the four combinations of standard or URL-safe alphabet,
 * with or without padding. One table is encoded in every form and decoded again; the other fixes
 * what the decoder accepts and the exact byte offset it reports for bad input.
 */
#include "platform/base64.hpp"

#include <gtest/gtest.h>

namespace orvane::base64 {
namespace {

TEST(Base64, EncodesInEveryForm) {
  // The bytes FB FF split into the six-bit values 62, 63 and 60. The first two are where the
  // alphabets differ, hence "+/8" against "-_8". The row starting with a zero byte passes its
  // length, since a plain literal would end there.
  const struct {
    std::string data;
    std::string standard, rawStandard, urlSafe, rawUrlSafe;
  } cases[] = {
      {"", "", "", "", ""},
      {"f", "Zg==", "Zg", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8=", "+/8", "-_8=", "-_8"},
      {std::string("\0\x01\xFE", 3), "AAH+", "AAH+", "AAH-", "AAH-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(encode(c.data, kStdEncoding), c.standard);
    EXPECT_EQ(encode(c.data, kRawStdEncoding), c.rawStandard);
    EXPECT_EQ(encode(c.data, kURLEncoding), c.urlSafe);
    EXPECT_EQ(encode(c.data, kRawURLEncoding), c.rawUrlSafe);
    for (const Encoding encoding : {kStdEncoding, kRawStdEncoding, kURLEncoding, kRawURLEncoding}) {
      // A failed decode turns into "<error>", which matches no row's data, so it shows up as an
      // ordinary mismatch.
      EXPECT_EQ(decode(encode(c.data, encoding), encoding).value_or("<error>"), c.data);
    }
  }
}

TEST(Base64, DecodesLikeGo) {
  // CR and LF are skipped, even between padding characters, but a space is an error. Offsets
  // follow the kind of fault: "Zg" without its padding reports 0, the start of the unfinished
  // group, while "Zg=" reports 3, the end of the text where the second "=" is due.
  const struct {
    std::string text;
    Encoding encoding;
    std::string data;  // or the error message when it starts with "illegal"
  } cases[] = {
      {"Zm9vYmFy", kStdEncoding, "foobar"},
      {"Zm9v\nYmFy\r\n", kStdEncoding, "foobar"},
      {"Zm\r\n8=", kStdEncoding, "fo"},
      {"Zg=\n=", kStdEncoding, "f"},
      {"Zg", kRawStdEncoding, "f"},
      {"-_8", kRawURLEncoding, "\xFB\xFF"},
      {"Zh==", kStdEncoding, "f"},  // unused bits are not checked
      {"Zg", kStdEncoding, "illegal base64 data at input byte 0"},
      {"Z", kRawStdEncoding, "illegal base64 data at input byte 0"},
      {"Zg=", kStdEncoding, "illegal base64 data at input byte 3"},
      {"Zg=x", kStdEncoding, "illegal base64 data at input byte 2"},
      {"Zm9v!", kStdEncoding, "illegal base64 data at input byte 4"},
      {"Zg==Zg==", kStdEncoding, "illegal base64 data at input byte 4"},
      {"Zm9=v", kStdEncoding, "illegal base64 data at input byte 4"},
      {"=", kStdEncoding, "illegal base64 data at input byte 0"},
      {"Zg==", kRawStdEncoding, "illegal base64 data at input byte 2"},
      {"+/8=", kURLEncoding, "illegal base64 data at input byte 0"},
      {"-_8=", kStdEncoding, "illegal base64 data at input byte 0"},
      {"Zm9v YmFy", kStdEncoding, "illegal base64 data at input byte 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = decode(c.text, c.encoding);
    // The prefix picks the branch, so a row that should decode cannot have data beginning with
    // "illegal".
    if (c.data.starts_with("illegal")) {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().message(), c.data);
    } else {
      ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
      EXPECT_EQ(*decoded, c.data);
    }
  }
}

}  // namespace
}  // namespace orvane::base64
