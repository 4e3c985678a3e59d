/*
 * Pins the JSON text of the login token file and the STS token file down to the byte, and the
 * errors that decoding gives for malformed text. Encoded results are compared with literal
 * strings, and the login text is then decoded again to show that nothing is lost on the way. The
 * later tests feed the decoders hand-written text and check for success or for the message.
 * Everything happens in memory, so the tests share no state and can run in any order.
 */
#include "credstore/json_format.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace orvane::credstore {
namespace {

using namespace std::chrono;
using time_text::OffsetTime;

// `day` plus `since` is the instant in UTC; `offset` is only stored beside it and does not shift
// it. Noon with an offset of 330 minutes is still 12:00 UTC, though it is written as 17:30+05:30.
OffsetTime at(sys_days day, nanoseconds since, minutes offset = minutes{0}) {
  return {system_clock::time_point{duration_cast<system_clock::duration>(day.time_since_epoch() + since)},
          offset};
}

TEST(JsonFormatTest, FilesAreCompactWithKeysInOrderAndTimesKeepingFractionAndOffset) {
  const sys_days day = year{2026} / March / 1;
  struct Case {
    const char* name;
    OffsetTime expiry;
    const char* wantLogin;
  };
  // In the last case the instant is 2026-03-01T00:00:00.5Z, and seven hours back is 17:00 on 28
  // February, so the written date changes along with the hour.
  const Case cases[] = {
      {"whole seconds in UTC", at(day, hours{12}),
       R"({"version":"1","token_expiry":"2026-03-01T12:00:00Z","token":"t\"1\\"})"},
      {"nanoseconds, east of UTC", at(day, hours{12} + nanoseconds{123456789}, minutes{330}),
       R"({"version":"1","token_expiry":"2026-03-01T17:30:00.123456789+05:30","token":"t\"1\\"})"},
      {"trailing zeros dropped, west of UTC, day before", at(day, milliseconds{500}, minutes{-7 * 60}),
       R"({"version":"1","token_expiry":"2026-02-28T17:00:00.5-07:00","token":"t\"1\\"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The token holds a quote and a backslash, which have to be escaped on writing and come back
    // unescaped on reading.
    auto text = encodeLoginTokenFile({"1", c.expiry, "t\"1\\"});
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, c.wantLogin);
    // Reading gives back the same instant and offset, so a rewrite is byte for byte the same.
    auto read = decodeLoginTokenFile(*text);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->TokenExpiry, c.expiry);
    EXPECT_EQ(read->Token, "t\"1\\");
  }

  auto empty = encodeSTSTokenRecordsFile({"1", {}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, R"({"version":"1","tokens":[]})");
  auto two = encodeSTSTokenRecordsFile(
      {"1", {{"prod", at(day, seconds{1}), "a"}, {"dev", at(day, seconds{2}, minutes{60}), "b"}}});
  ASSERT_TRUE(two);
  EXPECT_EQ(
      *two,
      R"({"version":"1","tokens":[{"audience":"prod","token_expiry":"2026-03-01T00:00:01Z","token":"a"},)"
      R"({"audience":"dev","token_expiry":"2026-03-01T01:00:02+01:00","token":"b"}]})");
}

TEST(JsonFormatTest, ReadingIsStrict) {
  struct Case {
    const char* name;
    std::string text;
    const char* wantError;  // nullptr: decodes
  };
  // Strictness covers unknown keys and wrong types, not absence: a missing key or a null is
  // accepted, and text after the first complete value is ignored.
  const Case cases[] = {
      {"keys match ignoring case", R"({"VERSION":"1","Token_Expiry":"2026-01-01T00:00:00Z","tOKEN":"x"})",
       nullptr},
      {"only the first value is read", R"({"version":"1","token":"x"} {"extra":1} garbage)", nullptr},
      {"null leaves fields empty", R"({"version":null,"token":null,"token_expiry":null})", nullptr},
      {"an undeclared key", R"({"version":"1","token":"x","extra":"y"})", R"(json: unknown field "extra")"},
      {"a number for a string", R"({"version":1})",
       "json: cannot unmarshal number into field LoginTokenJSONRecord.version of type string"},
      {"not an object", R"(["version"])",
       "json: cannot unmarshal array into a value of type LoginTokenJSONRecord"},
      {"a time that is not RFC 3339", R"({"token_expiry":"2026-01-01 00:00:00Z"})",
       "json: field LoginTokenJSONRecord.token_expiry: parsing time \"2026-01-01 00:00:00Z\" as RFC 3339: "
       "not in "
       "the form 2006-01-02T15:04:05Z07:00"},
      {"a time that is a number", R"({"token_expiry":1767225600})",
       "json: cannot unmarshal number into field LoginTokenJSONRecord.token_expiry of type time"},
      {"empty", " \n", "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = decodeLoginTokenFile(c.text);
    if (c.wantError == nullptr) {
      EXPECT_TRUE(record) << record.error().message();
    } else {
      ASSERT_FALSE(record);
      EXPECT_EQ(record.error().message(), c.wantError);
    }
  }

  // The first entry is fine and `Audience` matches despite its capital, so it is `x` in the second
  // entry that fails the whole decode.
  auto nested =
      decodeSTSTokenRecordsFile(R"({"version":"1","tokens":[{"audience":"a"},{"Audience":"b","x":1}]})");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message(), R"(json: unknown field "x")");
  auto wrongList = decodeSTSTokenRecordsFile(R"({"version":"1","tokens":{}})");
  ASSERT_FALSE(wrongList);
  EXPECT_EQ(
      wrongList.error().message(),
      "json: cannot unmarshal object into field STSTokenRecordsFile.tokens of type []STSTokenJSONRecord");
}

TEST(JsonFormatTest, SyntaxErrorsNeverQuoteTheFile) {
  const std::string secret = "eyJhbGciOiJSUzI1NiJ9.secret";
  const std::string cases[] = {
      R"({"version":"1","token":")" + secret,                  // cut off inside the token
      R"({"version":"1","token":")" + secret + "\xff\xfe\"}",  // not UTF-8
      "{" + secret,
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto record = decodeLoginTokenFile(text);
    ASSERT_FALSE(record);
    // The column differs from case to case, so only the text before it is compared.
    EXPECT_TRUE(record.error().message().starts_with("invalid JSON: parse error at line 1, column "))
        << record.error().message();
    EXPECT_EQ(record.error().message().find("secret"), std::string::npos) << record.error().message();
  }
}

}  // namespace
}  // namespace orvane::credstore
