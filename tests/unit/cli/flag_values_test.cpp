/*
 * Checks the parsers that turn the text of a flag into a bool or a 64-bit integer. Both tests walk
 * a table in which a filled optional is the expected value and an empty one means rejection, and
 * both compare the complete error text. The accepted spellings and the messages follow Go's
 * strconv, so a change of wording fails here as surely as a change of value.
 */
#include "cli/flag_values.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace orvane::cli {
namespace {

TEST(ParseBoolValue, AcceptsOnlyTheKnownWords) {
  struct Case {
    std::string text;
    std::optional<bool> want;  // nothing: rejected
  };
  // Matching is by exact word, not by ignoring case: "TRUE" and "True" pass but "tRuE" does not.
  // Blanks are not trimmed, so " true" is rejected too.
  const std::vector<Case> cases = {
      {"true", true},   {"True", true},   {"TRUE", true},   {"t", true},   {"T", true},  {"1", true},
      {"false", false}, {"False", false}, {"FALSE", false}, {"f", false},  {"F", false}, {"0", false},
      {"yes", {}},      {"", {}},         {"tRuE", {}},     {" true", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parseBoolValue(c.text);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), "strconv.ParseBool: parsing \"" + c.text + "\": invalid syntax");
    }
  }
}

TEST(ParseInt64Value, ReadsGoIntegerLiterals) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::string text;
    std::optional<std::int64_t> want;
    std::string reason;  // when rejected
  };
  // Underscores may separate digits or follow a base prefix ("0x_ff" is 255), but may not be
  // doubled, lead or trail. "08" fails because the leading zero selects octal, which has no digit
  // 8. One past either limit is well-formed text, so it gives a range error, not a syntax error.
  const std::vector<Case> cases = {
      {"0", 0, ""},
      {"42", 42, ""},
      {"+42", 42, ""},
      {"-42", -42, ""},
      {"0x1F", 31, ""},
      {"0o17", 15, ""},
      {"017", 15, ""},  // a leading zero means octal
      {"0b101", 5, ""},
      {"1_000_000", 1000000, ""},
      {"0x_ff", 255, ""},
      {"9223372036854775807", kMax, ""},
      {"-9223372036854775808", kMin, ""},
      {"9223372036854775808", {}, "value out of range"},
      {"-9223372036854775809", {}, "value out of range"},
      {"99999999999999999999999", {}, "value out of range"},
      {"", {}, "invalid syntax"},
      {"-", {}, "invalid syntax"},
      {"abc", {}, "invalid syntax"},
      {"12a", {}, "invalid syntax"},
      {"08", {}, "invalid syntax"},
      {"0x", {}, "invalid syntax"},
      {"1__0", {}, "invalid syntax"},
      {"_1", {}, "invalid syntax"},
      {"1_", {}, "invalid syntax"},
      {"1.5", {}, "invalid syntax"},
      {" 1", {}, "invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parseInt64Value(c.text);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, *c.want);
    } else {
      // The value is streamed only when the assertion fails, which is when there is one to read.
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message(), "strconv.ParseInt: parsing \"" + c.text + "\": " + c.reason);
    }
  }
}

}  // namespace
}  // namespace orvane::cli
