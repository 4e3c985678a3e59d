/*
 * Parses JSON text and decodes single values. The record templates hand an object to
 * decodeMembers, which picks a field index for each key and passes the value to a callback that
 * leads to the scalar decoders here or to a nested record. A Location travels along, extended by
 * member and item, so that a type error can name the place through the dialect. The scalar
 * decoders return early on null and write their output only once the value has been accepted.
 */
#include "platform/record_codec.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <sstream>

#include "platform/format.hpp"
#include "platform/time_text.hpp"

namespace orvane::record_codec {
namespace {

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Go names an offending character 'c' when it prints, and quoted otherwise.
std::string characterText(char c) {
  if (c == '\'') return "'\\''";
  if (std::isprint(static_cast<unsigned char>(c))) return std::string("'") + c + "'";
  return quote(std::string_view(&c, 1));
}

// The parser's own text without its exception prefix and without the "last
// read" excerpt, which may hold part of a secret stored in the file.
std::string parseErrorText(std::string_view what) {
  if (auto bracket = what.find("] ");
      what.starts_with("[json.exception") && bracket != std::string_view::npos)
    what.remove_prefix(bracket + 2);
  if (auto excerpt = what.find("; last read"); excerpt != std::string_view::npos)
    what = what.substr(0, excerpt);
  return std::string(what);
}

}  // namespace

Result<Json> parse(std::string_view text) {
  const auto first =
      std::ranges::find_if(text, [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
  if (first == text.end()) return fail("unexpected end of JSON input");
  // Checked ahead of the parser because the parser's own message differs from Go's: "xyz" fails
  // here, naming 'x', while "nope" passes this test and fails in the parser.
  if (std::string_view("{[\"tfn-0123456789").find(*first) == std::string_view::npos)
    return fail(format("invalid character %s looking for beginning of value", characterText(*first)));
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    const std::string detail = e.what();
    if (detail.find("unexpected end of input") != std::string::npos)
      return fail("unexpected end of JSON input");
    const auto bracket = detail.find("] ");
    return fail(bracket == std::string::npos ? detail : detail.substr(bracket + 2));
  }
}

Result<Json> parseFirstValue(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return fail(ErrEOF());
  std::istringstream in{std::string(text)};
  Json value;
  try {
    // Reading from a stream stops after the first value instead of requiring
    // the end of the input.
    in >> value;
  } catch (const Json::exception& e) {
    return fail(format("invalid JSON: %s", parseErrorText(e.what())));
  }
  return value;
}

std::string kindOf(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::null: return "null";
    default: return "number";
  }
}

Error typeError(const Json& value, const Location& where, std::string_view target, bool numericTarget,
                bool recordTarget) {
  std::string kind = kindOf(value);
  // The number 5 becomes "number 5" for an int64 target, but stays "number" for a string target
  // unless the dialect sets numberTextAlways.
  if (value.is_number() && (numericTarget || where.dialect->numberTextAlways)) kind += " " + value.dump();
  return Error(format("json: cannot unmarshal %s into %s", kind,
                      where.dialect->place(where.record, where.path, target, recordTarget)));
}

Location member(const Location& where, std::string_view key) {
  // An empty path stands for the whole record, so "spec" gives "spec", and "name" below it gives
  // "spec.name".
  return {where.dialect, where.record,
          where.path.empty() ? std::string(key) : where.path + "." + std::string(key)};
}

Location item(const Location& where, std::size_t index) {
  // Without indexListItems the items share the path of their list; with it, the item at index 2 of
  // "items" is "items[2]".
  if (!where.dialect->indexListItems) return where;
  return {where.dialect, where.record, format("%s[%d]", where.path, index)};
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

// Two passes let an exact match win over an earlier inexact one: with the keys "Name" and "name",
// "name" gives 1 and "NAME" gives 0.
int selectField(const std::vector<std::string>& keys, std::string_view key) {
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return static_cast<int>(i);
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (equalFoldAscii(keys[i], key)) return static_cast<int>(i);
  return -1;
}

Result<void> decodeMembers(const Json& value, const Location& where, const std::vector<std::string>& keys,
                           const std::function<Result<void>(std::size_t, const Json&)>& decode) {
  // Two spellings of one key, such as "id" and "ID", can select the same field; both are then
  // decoded in document order, so the later non-null text or number stays.
  for (const auto& [key, fieldValue] : value.items()) {
    const int index = selectField(keys, key);
    if (index < 0) {
      if (where.dialect->strict) return fail(format("json: unknown field %q", key));
      continue;
    }
    TRY(decode(static_cast<std::size_t>(index), fieldValue));
  }
  return ok();
}

Result<void> decodeText(const Json& value, const Location& where, std::string& out) {
  if (value.is_null()) return ok();
  if (!value.is_string()) return fail(typeError(value, where, "string"));
  out = value.get<std::string>();
  return ok();
}

Result<void> decodeInteger(const Json& value, const Location& where, std::int64_t& out) {
  if (value.is_null()) return ok();
  // The parser stores non-negative integers as unsigned, so this branch must refuse those above
  // 9223372036854775807 before the cast. Negative integers take the path below, where 1.5 and even
  // 1.0 are refused because they are stored as floating-point numbers.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(typeError(value, where, "int64", true));
    out = static_cast<std::int64_t>(value.get<std::uint64_t>());
    return ok();
  }
  if (!value.is_number_integer()) return fail(typeError(value, where, "int64", true));
  out = value.get<std::int64_t>();
  return ok();
}

Result<void> decodeInt32(const Json& value, const Location& where, std::int32_t& out) {
  // Null must return here: decodeInteger would accept it and leave wide at 0, which would then
  // overwrite out.
  if (value.is_null()) return ok();
  std::int64_t wide = 0;
  // The error of decodeInteger is dropped so that the message names int32 rather than int64;
  // 2147483648 fits the wide type but fails here.
  const bool fits = decodeInteger(value, where, wide).has_value() &&
                    wide >= std::numeric_limits<std::int32_t>::min() &&
                    wide <= std::numeric_limits<std::int32_t>::max();
  if (!fits) return fail(typeError(value, where, "int32", true));
  out = static_cast<std::int32_t>(wide);
  return ok();
}

Result<void> decodeServiceTime(const Json& value, const Location& where,
                               std::chrono::system_clock::time_point& out) {
  if (value.is_null()) return ok();
  if (!value.is_string()) return fail("Time.UnmarshalJSON: input is not a JSON string");
  auto parsed = time_text::parseTimestamp(value.get<std::string>());
  if (!parsed) return fail(errorf("field %s.%s: %v", where.record, where.path, parsed.error()));
  out = *parsed;
  return ok();
}

std::string dumpCompact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace orvane::record_codec
