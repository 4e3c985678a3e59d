/*
 * Checks how decode fills a record from JSON text by means of a field table. Two local record
 * types each supply a table through an overload of recordTable, and the list field of Answer nests
 * Item. One test covers key matching, nulls and unknown keys, the other the exact error texts.
 */
#include "identity/json_answer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::identity::json_answer {
namespace {

struct Item {
  std::string Name;
};

struct Answer {
  std::string Token;
  std::int64_t Count = 0;
  std::chrono::system_clock::time_point At;
  std::vector<Item> Items;
};

// The unnamed pointer carries no data; its type picks the overload. The name given to the table is
// the one error messages show, as in "[]Item".
record_codec::Table<Item> recordTable(const Item*) {
  using namespace record_codec;
  return {"Item", {textField("name", &Item::Name)}};
}

record_codec::Table<Answer> recordTable(const Answer*) {
  using namespace record_codec;
  return {"Answer",
          {textField("access_token", &Answer::Token), integerField("count", &Answer::Count),
           serviceTimeField("at", &Answer::At), recordListField("items", &Answer::Items)}};
}

TEST(JsonAnswer, MatchesKeysExactlyThenIgnoringCaseAndIgnoresTheRest) {
  // "Count" matches only when case is ignored, while the token is present in both spellings and
  // the exact one has to win. The unknown "other" holds nested values, which must be skipped
  // whole.
  auto answer =
      decode<Answer>(R"({"ACCESS_TOKEN":"folded","access_token":"exact","Count":7,"other":[1,{"x":2}],)"
                     R"("at":"2026-01-02T03:04:05Z","items":[{"NAME":"a"},{"name":"b"}]})");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->Token, "exact");
  EXPECT_EQ(answer->Count, 7);
  EXPECT_EQ(answer->At, std::chrono::sys_days{std::chrono::January / 2 / 2026} + std::chrono::hours(3) +
                            std::chrono::minutes(4) + std::chrono::seconds(5));
  ASSERT_EQ(answer->Items.size(), 2U);
  EXPECT_EQ(answer->Items[0].Name, "a");
  EXPECT_EQ(answer->Items[1].Name, "b");

  // A null leaves its field at the default, just as the absent keys do.
  auto empty = decode<Answer>(R"({"access_token":null})");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->Token, "");
  EXPECT_EQ(empty->Count, 0);
  EXPECT_TRUE(empty->Items.empty());
}

TEST(JsonAnswer, FailsOnWrongTypesAndTextThatIsNotJson) {
  // Blank input counts as empty. 9223372036854775808 is 2^63, one more than an int64 can hold, so
  // it is refused and not wrapped. A path into a list names the fields without an index, as in
  // Answer.items.name, and a value of the wrong type at the top level has no field to name.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {"<html>oops</html>", "invalid character '<' looking for beginning of value"},
      {R"({"access_token":"x")", "unexpected end of JSON input"},
      {R"({"access_token":5})",
       "json: cannot unmarshal number 5 into Go struct field Answer.access_token of type string"},
      {R"({"count":"5"})", "json: cannot unmarshal string into Go struct field Answer.count of type int64"},
      {R"({"count":1.5})",
       "json: cannot unmarshal number 1.5 into Go struct field Answer.count of type int64"},
      {R"({"count":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into Go struct field Answer.count of type int64"},
      {R"({"items":{}})", "json: cannot unmarshal object into Go struct field Answer.items of type []Item"},
      {R"({"items":[{"name":true}]})",
       "json: cannot unmarshal bool into Go struct field Answer.items.name of type string"},
      {R"(["access_token"])", "json: cannot unmarshal array into Go value of type Answer"},
      {R"({"at":12})", "Time.UnmarshalJSON: input is not a JSON string"},
  };
  for (const auto& [body, message] : cases) {
    SCOPED_TRACE(body);
    auto answer = decode<Answer>(body);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), message);
  }
}

}  // namespace
}  // namespace orvane::identity::json_answer
