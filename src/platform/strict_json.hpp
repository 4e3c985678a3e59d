// Strict decoding of JSON records, for files this program owns: only the
// first JSON value of a text is read, and an object may hold only the keys its
// record declares (matched exactly, else ignoring ASCII letter case, the later
// of two matching keys winning). Null leaves a value as it was.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace orvane::strict_json {

using Json = nlohmann::ordered_json;

// The first JSON value of `text`; what follows it is not looked at. A text of
// white space only fails with ErrEOF() ("EOF"); a syntax error with "invalid
// JSON: parse error at line L, column C: REASON" (never quoting the text).
Result<Json> parseFirstValue(std::string_view text);

// The kind of a JSON value in a decoding error: "string", "number", "bool",
// "array", "object" or "null".
std::string kindOf(const Json& value);

// One declared key of a record and how its value is decoded; `path` names the
// field in errors ("Record.key").
struct Field {
  std::string_view key;
  std::function<Result<void>(const Json& value, const std::string& path)> decode;
};

// Decodes the object `value` field by field. A key the record does not declare
// fails with `json: unknown field "KEY"`; a value that is neither an object nor
// null with "json: cannot unmarshal KIND into a value of type RECORD" (PATH
// instead of the record name when given).
Result<void> decodeObject(const Json& value, std::string_view recordName, const std::vector<Field>& fields,
                          const std::string& path = {});

// A string field: null leaves `out` as it was; another kind fails with
// "json: cannot unmarshal KIND into field PATH of type string".
Result<void> decodeString(const Json& value, const std::string& path, std::string& out);

// Compact JSON text of `value`, with invalid UTF-8 in strings replaced by
// U+FFFD (so it never fails).
std::string dumpCompact(const Json& value);

}  // namespace orvane::strict_json
