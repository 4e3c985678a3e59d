/*
 * Runs a table of Content-Type style fields through the lenient type lookup and the strict parser
 * side by side, then checks the comparison helper.
 */
#include "platform/media_type.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orvane::http {
namespace {

using Parameters = std::vector<std::pair<std::string, std::string>>;

// Media types are case-insensitive; a callback body sent as
// "Application/X-WWW-Form-URLEncoded; charset=UTF-8" used not to be read as a form.
TEST(MediaType, ParsesTypeParametersAndBlanks) {
  struct Case {
    std::string field;
    std::string wantType;   // of mediaTypeOf
    std::string wantError;  // of parseMediaType; empty: it parses
    Parameters wantParameters;
  };
  // Type and parameter names come out in lower case while values keep theirs, as in "UTF-8".
  // Blanks may surround a semicolon but not the equals sign, and empty parameters at the end are
  // skipped. Inside quotes a semicolon does not split and a backslash escapes the next character.
  const std::vector<Case> cases = {
      {"application/x-www-form-urlencoded", "application/x-www-form-urlencoded", "", {}},
      {"Application/X-WWW-Form-URLEncoded; charset=UTF-8",
       "application/x-www-form-urlencoded",
       "",
       {{"charset", "UTF-8"}}},
      {" \tapplication/json \t", "application/json", "", {}},
      {"application/json ; Charset = utf-8", "application/json", "mime: invalid media parameter", {}},
      {"application/json;charset=utf-8;;", "application/json", "", {{"charset", "utf-8"}}},
      {"text/plain; a=1 ;\tB=\"x; \\\"y\\\"\"", "text/plain", "", {{"a", "1"}, {"b", "x; \"y\""}}},
      {"text/plain; a=\"unclosed", "text/plain", "mime: invalid media parameter", {}},
      {"text/plain; =1", "text/plain", "mime: invalid media parameter", {}},
      {"text/plain; a", "text/plain", "mime: invalid media parameter", {}},
      {"text/plain x", "", "mime: unexpected content after media subtype", {}},
      {"application / json", "", "mime: expected slash after first token", {}},
      {"application/", "", "mime: expected token after slash", {}},
      {"", "", "mime: no media type", {}},
      {";charset=utf-8", "", "mime: no media type", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // The lookup still gives the type when only the parameters are malformed: "text/plain; a"
    // yields "text/plain" here and an error from parseMediaType. A malformed type yields an empty
    // string.
    EXPECT_EQ(mediaTypeOf(c.field), c.wantType);
    const auto parsed = parseMediaType(c.field);
    if (c.wantError.empty()) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
      EXPECT_EQ(parsed->type, c.wantType);
      EXPECT_EQ(parsed->parameters, c.wantParameters);
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().message(), c.wantError);
    }
  }
  // The whole type is compared, without case or parameters, so a longer name with the same
  // beginning does not match, nor does an absent field.
  EXPECT_TRUE(hasMediaType(std::string("APPLICATION/JSON; charset=utf-8"), "application/json"));
  EXPECT_FALSE(hasMediaType(std::string("application/jsonx"), "application/json"));
  EXPECT_FALSE(hasMediaType(std::nullopt, "application/json"));
}

}  // namespace
}  // namespace orvane::http
