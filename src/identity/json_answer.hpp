// Decoding the identity service's JSON answers into records, one rule for all
// of them: a key selects the field whose key equals it or, failing that,
// equals it ignoring ASCII case; unknown keys are ignored; a missing key or
// null leaves the field empty; a value of the wrong JSON type fails. Errors
// read as Go's decoder words them ("unexpected end of JSON input", "json:
// cannot unmarshal number into Go struct field R.key of type string").
//
// A record type R describes itself by specialising AnswerRecord<R> with its
// name and its field table.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace orvane::identity::json_answer {

using Json = nlohmann::ordered_json;

// Where a value sits, for messages: the outermost record's name and the keys
// leading to the value.
struct Location {
  std::string record;
  std::string path;
};

template <class R>
struct Field {
  const char* key;
  std::function<Result<void>(const Json&, const Location&, R&)> decode;
};

// Specialised per record: `static constexpr const char* name` and
// `static const std::vector<Field<R>>& fields()`.
template <class R>
struct AnswerRecord;

// Parses `text` as one JSON value; syntax errors in Go's words.
Result<Json> parse(std::string_view text);

// "json: cannot unmarshal KIND into Go struct field RECORD.PATH of type TARGET"
// (or "into Go value of type RECORD" for the whole answer).
Error typeError(const Json& value, const Location& where, std::string_view target);
// The location one key further down.
Location member(const Location& where, const char* key);
// Index of the key that `key` selects (exact, then ASCII case), or -1.
int selectField(const std::vector<std::string>& keys, const std::string& key);

Result<void> decodeText(const Json& value, const Location& where, std::string& out);
Result<void> decodeInteger(const Json& value, const Location& where, std::int64_t& out);
// An RFC 3339 text.
Result<void> decodeTime(const Json& value, const Location& where, std::chrono::system_clock::time_point& out);

template <class R>
Result<void> decodeRecord(const Json& value, const Location& where, R& out) {
  if (value.is_null()) return ok();
  if (!value.is_object()) return fail(typeError(value, where, AnswerRecord<R>::name));
  const auto& fields = AnswerRecord<R>::fields();
  static const std::vector<std::string> keys = [&fields] {
    std::vector<std::string> names;
    for (const auto& field : fields) names.emplace_back(field.key);
    return names;
  }();
  for (const auto& [key, item] : value.items()) {
    const int index = selectField(keys, key);
    if (index < 0) continue;
    const auto& field = fields[static_cast<std::size_t>(index)];
    TRY(field.decode(item, member(where, field.key), out));
  }
  return ok();
}

// The whole answer `body` as a record R.
template <class R>
Result<R> decode(std::string_view body) {
  TRY_ASSIGN(const Json value, parse(body));
  R out{};
  TRY(decodeRecord(value, Location{AnswerRecord<R>::name, ""}, out));
  return out;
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
Field<R> timeField(const char* key, std::chrono::system_clock::time_point R::*member) {
  return {key, [member](const Json& v, const Location& w, R& r) { return decodeTime(v, w, r.*member); }};
}

template <class R, class Item>
Field<R> recordListField(const char* key, std::vector<Item> R::*member) {
  return {key, [member](const Json& v, const Location& w, R& r) -> Result<void> {
            if (v.is_null()) {
              (r.*member).clear();
              return ok();
            }
            if (!v.is_array()) return fail(typeError(v, w, std::string("[]") + AnswerRecord<Item>::name));
            std::vector<Item> items(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) TRY(decodeRecord(v[i], w, items[i]));
            r.*member = std::move(items);
            return ok();
          }};
}

}  // namespace orvane::identity::json_answer
