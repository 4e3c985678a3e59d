/*
 * Parses JSON text and decodes objects strictly against a table of fields. parseFirstValue yields
 * the value; decodeObject then matches its keys to fields and calls the decoder of each field
 * found, extending the path that error messages show. A key without a field fails, while null
 * leaves the target untouched.
 */
#include "platform/strict_json.hpp"

#include <sstream>

#include "platform/format.hpp"

namespace orvane::strict_json {
namespace {

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

// An exact match anywhere in the table beats one that ignores case, so the key "ID" picks a field
// "ID" even when "id" stands before it. The result points into fields and is valid only while that
// vector is unchanged.
const Field* findField(const std::vector<Field>& fields, std::string_view key) {
  for (const auto& field : fields)
    if (field.key == key) return &field;
  for (const auto& field : fields)
    if (equalFoldAscii(field.key, key)) return &field;
  return nullptr;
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

Result<Json> parseFirstValue(std::string_view text) {
  // Tested first so that white space alone gives the end-of-file error instead of a syntax error.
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
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::binary: return "binary";
    case Json::value_t::discarded: return "discarded";
    default: return "number";
  }
}

Result<void> decodeObject(const Json& value, std::string_view recordName, const std::vector<Field>& fields,
                          const std::string& path) {
  if (value.is_null()) return ok();
  if (!value.is_object()) {
    return fail(format("json: cannot unmarshal %s into a value of type %s", kindOf(value),
                       path.empty() ? std::string(recordName) : path));
  }
  // With recordName "Store" and an empty path, the value under "token" is passed on with the path
  // "Store.token".
  const std::string prefix = path.empty() ? std::string(recordName) : path;
  for (const auto& [key, member] : value.items()) {
    const Field* field = findField(fields, key);
    if (field == nullptr) return fail(format("json: unknown field %q", key));
    // The path takes the field's own spelling, not the document's. Members visited before a
    // failing one have already been decoded, so a failure can leave the target partly filled.
    TRY(field->decode(member, prefix + "." + std::string(field->key)));
  }
  return ok();
}

Result<void> decodeString(const Json& value, const std::string& path, std::string& out) {
  if (value.is_null()) return ok();
  if (!value.is_string()) {
    return fail(format("json: cannot unmarshal %s into field %s of type string", kindOf(value), path));
  }
  out = value.get<std::string>();
  return ok();
}

std::string dumpCompact(const Json& value) {
  // The default handler throws on invalid UTF-8, while replace puts U+FFFD there; the indent of -1
  // keeps the text on one line.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace orvane::strict_json
