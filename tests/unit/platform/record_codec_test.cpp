/*
 * Decodes JSON into small structs through field tables and checks the values, the error wording
 * and the text helpers. A recordTable() overload describes each struct, and decode() combines that
 * table with a Dialect, which decides whether unknown keys are refused and how the place of an
 * error is worded. The last test covers parsing the first value of a text and writing compact
 * JSON.
 */
#include "platform/record_codec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/format.hpp"

namespace orvane::record_codec {
namespace {

// The zero for Size is what remains when an item has no "size" key.
struct Entry {
  std::string Name;
  std::int32_t Size = 0;
};

struct Listing {
  std::string Owner;
  std::vector<Entry> Entries;
};

// The pointer only selects the overload by type and is never read. "Entry" is the name used in
// error messages; "name" and "size" are the JSON keys.
Table<Entry> recordTable(const Entry*) {
  return {"Entry", {textField("name", &Entry::Name), int32Field("size", &Entry::Size)}};
}

Table<Listing> recordTable(const Listing*) {
  return {"Listing", {textField("owner", &Listing::Owner), recordListField("entries", &Listing::Entries)}};
}

// An empty path means that the whole value had the wrong type, so only the record is named.
// Otherwise "Listing", "entries[1]", "Entry" and true give "Listing.entries[1] of type Entry
// (record)".
std::string plainPlace(std::string_view record, std::string_view path, std::string_view target,
                       bool recordTarget) {
  if (path.empty()) return format("%s", record);
  return format("%s.%s of type %s%s", record, path, target, recordTarget ? " (record)" : "");
}

// Without indexListItems an error inside a list reads "entries.size", with no hint of which item
// it was.
const Dialect kLenient{.place = plainPlace};
const Dialect kStrict{.strict = true, .indexListItems = true, .place = plainPlace};

TEST(RecordCodec, KeysSelectFieldsExactlyThenIgnoringCase) {
  auto listing = decode<Listing>(
      R"({"OWNER":"folded","owner":"exact","entries":[{"Name":"a","SIZE":2},{"name":"b"}],"x":1})", kLenient);
  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_EQ(listing->Owner, "exact");
  ASSERT_EQ(listing->Entries.size(), 2u);
  EXPECT_EQ(listing->Entries[0].Name, "a");
  EXPECT_EQ(listing->Entries[0].Size, 2);
  EXPECT_EQ(listing->Entries[1].Name, "b");
  // "KEY" equals no name exactly, so the first match ignoring case wins, at index 1. "key" has an
  // exact match at 2, which beats the earlier "Key". No match gives -1.
  EXPECT_EQ(selectField({"a", "Key", "key"}, "KEY"), 1);
  EXPECT_EQ(selectField({"a", "Key", "key"}, "key"), 2);
  EXPECT_EQ(selectField({"a"}, "b"), -1);
}

TEST(RecordCodec, DialectsDecideUnknownKeysAndWording) {
  struct Case {
    const char* name;
    const Dialect* dialect;
    const char* body;
    const char* wantError;
  };
  // An empty wantError means that decoding succeeds. 2147483648 is one more than an int32 can
  // hold.
  const Case cases[] = {
      {"lenient ignores an unknown key", &kLenient, R"({"extra":{}})", ""},
      {"strict refuses it", &kStrict, R"({"owner":"o","extra":1})", R"(json: unknown field "extra")"},
      {"strict refuses it inside a list item", &kStrict, R"({"entries":[{"name":"a","x":1}]})",
       R"(json: unknown field "x")"},
      {"the whole value", &kLenient, "[1]", "json: cannot unmarshal array into Listing"},
      {"a number for text, without its text", &kLenient, R"({"owner":5})",
       "json: cannot unmarshal number into Listing.owner of type string"},
      {"a number out of int32 range, with its text", &kLenient, R"({"entries":[{"size":2147483648}]})",
       "json: cannot unmarshal number 2147483648 into Listing.entries.size of type int32"},
      {"list items named by index", &kStrict, R"({"entries":[{},"e"]})",
       "json: cannot unmarshal string into Listing.entries[1] of type Entry (record)"},
      {"a list that is not one", &kStrict, R"({"entries":{}})",
       "json: cannot unmarshal object into Listing.entries of type []Entry"},
      {"syntax in Go's words", &kLenient, "{", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto listing = decode<Listing>(c.body, *c.dialect);
    EXPECT_EQ(listing ? "" : listing.error().message(), c.wantError);
  }
}

TEST(RecordCodec, FirstValueOfAFileAndCompactText) {
  auto value = parseFirstValue(R"( {"a":"\u00e9"} trailing)");
  ASSERT_TRUE(value) << value.error().message();
  EXPECT_EQ(dumpCompact(*value), "{\"a\":\"\xc3\xa9\"}");
  // Blank input gives ErrEOF, so a caller can tell an empty file from broken JSON.
  auto blank = parseFirstValue(" \n");
  ASSERT_FALSE(blank);
  EXPECT_TRUE(isError(blank.error(), ErrEOF()));
  EXPECT_EQ(dumpCompact(Json("bad\xff")), "\"bad\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace orvane::record_codec
