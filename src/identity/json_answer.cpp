#include "identity/json_answer.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include "auth/aws/credentials.hpp"
#include "config/field_codec.hpp"
#include "platform/format.hpp"

namespace orvane::identity::json_answer {
namespace {

const char* kindOf(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::null: return "null";
    default: return "number";
  }
}

// Go names an offending character 'c' when it prints, and quoted otherwise.
std::string characterText(char c) {
  if (c == '\'') return "'\\''";
  if (std::isprint(static_cast<unsigned char>(c))) return std::string("'") + c + "'";
  return quote(std::string_view(&c, 1));
}

}  // namespace

Result<Json> parse(std::string_view text) {
  const auto first =
      std::ranges::find_if(text, [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
  if (first == text.end()) return fail("unexpected end of JSON input");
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

Error typeError(const Json& value, const Location& where, std::string_view target) {
  std::string kind = kindOf(value);
  if (value.is_number()) kind += " " + value.dump();
  if (where.path.empty())
    return errorf("json: cannot unmarshal %s into Go value of type %s", kind, std::string(target));
  return errorf("json: cannot unmarshal %s into Go struct field %s.%s of type %s", kind, where.record,
                where.path, std::string(target));
}

Location member(const Location& where, const char* key) {
  return {where.record, where.path.empty() ? std::string(key) : where.path + "." + key};
}

int selectField(const std::vector<std::string>& keys, const std::string& key) {
  return config::codec::findField(keys, key);
}

Result<void> decodeText(const Json& value, const Location& where, std::string& out) {
  if (value.is_null()) return ok();
  if (!value.is_string()) return fail(typeError(value, where, "string"));
  out = value.get<std::string>();
  return ok();
}

Result<void> decodeInteger(const Json& value, const Location& where, std::int64_t& out) {
  if (value.is_null()) return ok();
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(typeError(value, where, "int64"));
    out = static_cast<std::int64_t>(value.get<std::uint64_t>());
    return ok();
  }
  if (!value.is_number_integer()) return fail(typeError(value, where, "int64"));
  out = value.get<std::int64_t>();
  return ok();
}

Result<void> decodeTime(const Json& value, const Location& where,
                        std::chrono::system_clock::time_point& out) {
  if (value.is_null()) return ok();
  if (!value.is_string()) return fail("Time.UnmarshalJSON: input is not a JSON string");
  auto parsed = aws::parseTimestamp(value.get<std::string>());
  if (!parsed) return fail(errorf("field %s.%s: %v", where.record, where.path, parsed.error()));
  out = *parsed;
  return ok();
}

}  // namespace orvane::identity::json_answer
