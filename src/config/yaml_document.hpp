// Reading one YAML (or JSON) document the way Kubernetes tools read manifests:
// YAML 1.1 scalars as go-yaml v2 resolves them, every mapping seen as the JSON
// object it converts to (merge keys applied, later duplicates winning, keys in
// byte order), and nothing thrown past this edge.
#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/yaml_limits.hpp"
#include "platform/yaml_tree.hpp"

namespace orvane::config::yaml_document {

// The largest document read, in bytes.
inline constexpr std::size_t kMaxDocumentBytes = yaml_limits::kMaxTextBytes;

// The JSON type a YAML node converts to.
enum class JsonType { null, boolean, number, string, object, array };

// "null", "bool", "number", "string", "object" or "array".
const char* jsonTypeName(JsonType type);

// Parses `text` whole and builds its first document. An empty or
// comment-only text gives a null node. Fails for text that is not valid UTF-8
// or holds control characters, for malformed YAML, and for text past the
// limits of platform/yaml_limits (size, nesting, values written, growth
// through aliases); the messages start "error converting YAML to JSON: yaml: ".
// A failure after the first document is left in the tree's laterFailure.
Result<yaml::Tree> parseTree(std::string_view text);

// The first document of parseTree; a later failure fails too.
Result<yaml::Node> parse(std::string_view text);

// The JSON type of `node`: quoted scalars are strings, plain scalars resolve
// by YAML 1.1 rules (timestamps stay strings).
JsonType jsonType(const yaml::Node& node);

// The text of a scalar as written (a plain 0123 stays "0123").
std::string literal(const yaml::Node& node);

// The members of a mapping as its JSON object: keys converted to text as JSON
// conversion does (1 -> "1", true -> "true"), merge keys ("<<") applied,
// later duplicates winning, in byte order of the keys.
Result<std::map<std::string, yaml::Node>> members(const yaml::Node& mapping);

// The JSON value of `node` (for data carried without interpretation). Nesting
// deeper than yaml_limits::kMaxDepth, or more values or text than
// yaml_limits::Expansion allows once aliases are expanded, fail.
Result<nlohmann::ordered_json> toJson(const yaml::Node& node);

}  // namespace orvane::config::yaml_document
