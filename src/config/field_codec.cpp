/*
 * Decodes YAML nodes into strings, booleans, byte strings, string lists and string maps, and
 * encodes byte strings back to JSON. Each decoder first checks the node's JSON type and sends a
 * mismatch to typeError along with the field path. Lists and maps hand their elements to
 * decodeString with an extended path, so an error points at the element concerned.
 */
#include "config/field_codec.hpp"

#include "platform/base64.hpp"
#include "platform/format.hpp"
#include "platform/yaml_scalar.hpp"

namespace orvane::config::codec {
namespace {

using yaml_document::JsonType;

}  // namespace

Error typeError(const Node& node, const std::string& path, const std::string& target) {
  const char* found = yaml_document::jsonTypeName(yaml_document::jsonType(node));
  // An empty path stands for the document root, which has no field to name.
  if (path.empty()) return errorf("cannot unmarshal %s into a value of type %s", found, target);
  return errorf("cannot unmarshal %s into field %s of type %s", found, path, target);
}

// "spec" and "name" give "spec.name"; at the root the key stands alone, without a leading dot.
std::string fieldPath(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

std::string indexPath(const std::string& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

Result<void> decodeString(const Node& node, const std::string& path, std::string& out) {
  switch (yaml_document::jsonType(node)) {
    case JsonType::null: return ok();  // null leaves a string as it was
    case JsonType::string:
    case JsonType::number:
    case JsonType::boolean:
      // A number or boolean written for a text field is that text, as written.
      out = yaml_document::literal(node);
      return ok();
    case JsonType::object:
    case JsonType::array: break;
  }
  return fail(typeError(node, path, "string"));
}

Result<void> decodeBool(const Node& node, const std::string& path, bool& out) {
  switch (yaml_document::jsonType(node)) {
    case JsonType::null: return ok();
    case JsonType::boolean: out = yaml::resolvePlainScalar(node.text()).boolean; return ok();
    default: break;
  }
  return fail(typeError(node, path, "bool"));
}

Result<void> decodeBytes(const Node& node, const std::string& path, std::optional<std::string>& out) {
  switch (yaml_document::jsonType(node)) {
    case JsonType::null: out.reset(); return ok();
    // Only a string is accepted: an unquoted 1234 is a number and fails, though its digits are
    // valid base64 characters.
    case JsonType::string: {
      auto decoded = base64::decode(yaml_document::literal(node));
      if (!decoded) return fail(errorf("field %s: %v", path, decoded.error()));
      out = std::move(*decoded);
      return ok();
    }
    default: break;
  }
  return fail(typeError(node, path, "[]byte"));
}

Result<void> decodeStringList(const Node& node, const std::string& path,
                              std::optional<std::vector<std::string>>& out) {
  auto type = yaml_document::jsonType(node);
  if (type == JsonType::null) {
    out.reset();
    return ok();
  }
  if (type != JsonType::array) return fail(typeError(node, path, "[]string"));
  // Items start out empty and decodeString skips null, so [a, null] becomes "a" and "" and
  // positions are kept. Filling a local list leaves `out` unchanged if an item fails.
  std::vector<std::string> items(node.size());
  for (std::size_t i = 0; i < node.size(); ++i) TRY(decodeString(node[i], indexPath(path, i), items[i]));
  out = std::move(items);
  return ok();
}

Result<void> decodeStringMap(const Node& node, const std::string& path,
                             std::map<std::string, std::string>& out) {
  auto type = yaml_document::jsonType(node);
  if (type == JsonType::null) {
    out.clear();
    return ok();
  }
  if (type != JsonType::object) return fail(typeError(node, path, "map[string]string"));
  TRY_ASSIGN(auto members, yaml_document::members(node));
  // Entries merge into what `out` already holds, and those stored before a failing value remain. A
  // null value stores an empty string, because `text` is new for each entry.
  for (const auto& [key, value] : members) {
    std::string text;
    TRY(decodeString(value, fieldPath(path, key), text));
    out[key] = std::move(text);
  }
  return ok();
}

// Absent bytes become null and empty bytes become "", which keeps the two distinct when written.
Json encodeBytes(const std::optional<std::string>& bytes) {
  if (!bytes) return Json(nullptr);
  return Json(base64::encode(*bytes));
}

}  // namespace orvane::config::codec
