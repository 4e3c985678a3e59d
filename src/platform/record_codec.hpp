// Decoding JSON records field by field, in the manner of Go's encoding/json:
// a key selects the field whose key equals it or, failing that, equals it
// ignoring ASCII case; null leaves a field as it was; a value of the wrong
// JSON type fails. What a key that selects no field does (ignored, or refused
// in strict mode) and how type errors are worded depend on the dialect of the
// family of records (the answers of one service, the files of one store).
//
// A record type R describes itself by a function that argument-dependent
// lookup finds (declared in R's own namespace):
//
//   record_codec::Table<R> recordTable(const R*);
//
// returning its name and its field table, built with the field makers below.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace orvane::record_codec {

using Json = nlohmann::ordered_json;

// How one family of records treats unknown keys and words its type errors.
struct Dialect {
  // A key that selects no field fails with `json: unknown field "KEY"`.
  bool strict = false;
  // A number is named with its text ("number 5") whatever the target; else
  // only when the target is numeric, as Go does.
  bool numberTextAlways = false;
  // The items of a record list are named "KEY[i]" in messages.
  bool indexListItems = false;
  // The text after "into " of "json: cannot unmarshal KIND into PLACE": the
  // value at `path` of `record` (empty: the whole value) of type `target`;
  // `recordTarget` when the target is a record.
  std::string (*place)(std::string_view record, std::string_view path, std::string_view target,
                       bool recordTarget);
};

// Where a value sits, for messages: the outermost record's name and the keys
// leading to the value.
struct Location {
  const Dialect* dialect;
  std::string record;
  std::string path;
};

template <class R>
struct Field {
  const char* key;
  std::function<Result<void>(const Json&, const Location&, R&)> decode;
};

template <class R>
struct Table {
  const char* name;
  std::vector<Field<R>> fields;
};

// Parses `text` as one JSON value; syntax errors in Go's words ("unexpected
// end of JSON input", "invalid character 'x' looking for beginning of value").
Result<Json> parse(std::string_view text);

// The first JSON value of `text`, for files this program owns; what follows
// it is not looked at. A text of white space only fails with ErrEOF() ("EOF");
// a syntax error with "invalid JSON: parse error at line L, column C: REASON"
// (never quoting the text).
Result<Json> parseFirstValue(std::string_view text);

// Compact JSON text of `value`, with invalid UTF-8 in strings replaced by
// U+FFFD (so it never fails).
std::string dumpCompact(const Json& value);

// "string", "number", "bool", "array", "object" or "null".
std::string kindOf(const Json& value);

// "json: cannot unmarshal KIND into PLACE" (see Dialect::place).
Error typeError(const Json& value, const Location& where, std::string_view target, bool numericTarget = false,
                bool recordTarget = false);
// The location one key further down, or one list item further down.
Location member(const Location& where, std::string_view key);
Location item(const Location& where, std::size_t index);

// Index of the key equal to `key`, else of the first equal to it ignoring
// ASCII letter case, else -1.
int selectField(const std::vector<std::string>& keys, std::string_view key);
bool equalFoldAscii(std::string_view a, std::string_view b);

// The members of the object `value` handed to `decode` by the index of the
// field their key selects; a key that selects none is skipped, or refused
// under a strict dialect.
Result<void> decodeMembers(const Json& value, const Location& where, const std::vector<std::string>& keys,
                           const std::function<Result<void>(std::size_t, const Json&)>& decode);

Result<void> decodeText(const Json& value, const Location& where, std::string& out);
Result<void> decodeInteger(const Json& value, const Location& where, std::int64_t& out);
Result<void> decodeInt32(const Json& value, const Location& where, std::int32_t& out);
// A time as web services write it (see time_text::parseTimestamp).
Result<void> decodeServiceTime(const Json& value, const Location& where,
                               std::chrono::system_clock::time_point& out);

template <class R>
Result<void> decodeRecord(const Json& value, const Location& where, R& out) {
  const Table<R> table = recordTable(static_cast<const R*>(nullptr));
  if (value.is_null()) return ok();
  if (!value.is_object()) return fail(typeError(value, where, table.name, false, true));
  static const std::vector<std::string> keys = [&table] {
    std::vector<std::string> names;
    for (const auto& field : table.fields) names.emplace_back(field.key);
    return names;
  }();
  return decodeMembers(value, where, keys, [&](std::size_t index, const Json& fieldValue) {
    const auto& field = table.fields[index];
    return field.decode(fieldValue, member(where, field.key), out);
  });
}

// The JSON `value` as a record R.
template <class R>
Result<R> decodeValue(const Json& value, const Dialect& dialect) {
  R out{};
  TRY(decodeRecord(value, Location{&dialect, recordTable(static_cast<const R*>(nullptr)).name, ""}, out));
  return out;
}

// The whole text `body` as a record R.
template <class R>
Result<R> decode(std::string_view body, const Dialect& dialect) {
  TRY_ASSIGN(const Json value, parse(body));
  return decodeValue<R>(value, dialect);
}

// ---- field makers ----------------------------------------------------------

template <class R>
Field<R> textField(const char* key, std::string R::*member) {
  return {key, [member](const Json& v, const Location& w, R& r) { return decodeText(v, w, r.*member); }};
}

template <class R>
Field<R> integerField(const char* key, std::int64_t R::*member) {
  return {key, [member](const Json& v, const Location& w, R& r) { return decodeInteger(v, w, r.*member); }};
}

template <class R>
Field<R> int32Field(const char* key, std::int32_t R::*member) {
  return {key, [member](const Json& v, const Location& w, R& r) { return decodeInt32(v, w, r.*member); }};
}

template <class R>
Field<R> serviceTimeField(const char* key, std::chrono::system_clock::time_point R::*member) {
  return {key,
          [member](const Json& v, const Location& w, R& r) { return decodeServiceTime(v, w, r.*member); }};
}

// A record held by value; null leaves it as it was.
template <class R, class Inner>
Field<R> recordField(const char* key, Inner R::*member) {
  return {key, [member](const Json& v, const Location& w, R& r) { return decodeRecord(v, w, r.*member); }};
}

// A list of records: null empties it.
template <class R, class Item>
Field<R> recordListField(const char* key, std::vector<Item> R::*member) {
  return {key, [member](const Json& v, const Location& w, R& r) -> Result<void> {
            if (v.is_null()) {
              (r.*member).clear();
              return ok();
            }
            const char* itemName = recordTable(static_cast<const Item*>(nullptr)).name;
            if (!v.is_array()) return fail(typeError(v, w, std::string("[]") + itemName));
            std::vector<Item> items(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) TRY(decodeRecord(v[i], item(w, i), items[i]));
            r.*member = std::move(items);
            return ok();
          }};
}

}  // namespace orvane::record_codec
