/*
 * Turns YAML text into a node tree and gives that tree its JSON meaning. Text passes a size check
 * and a character check before it is parsed, and failures come back as results. From a node,
 * callers either take one level of members, whose values stay nodes, or convert the whole subtree
 * to JSON. Both routes flatten mappings through the same collecting step, which applies merge keys
 * and turns keys into text. An expansion budget, created per call and passed by reference, limits
 * the work when aliases make the same nodes appear repeatedly.
 */
#include "config/yaml_document.hpp"

#include <cmath>
#include <vector>

#include "platform/format.hpp"
#include "platform/utf8.hpp"
#include "platform/yaml_limits.hpp"
#include "platform/yaml_scalar.hpp"

namespace orvane::config::yaml_document {
namespace {

// Sixteen nested merges are accepted and the seventeenth fails.
constexpr int kMaxMergeDepth = 16;

const char* kPrefix = "error converting YAML to JSON: yaml: ";

// The characters a YAML stream may hold (go-yaml's reader check).
bool allowedRune(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
         (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Steps by each rune's encoded length, so the offset in the error is the byte where the bad
// sequence starts.
Result<void> checkCharacters(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto rune = utf8::decodeRune(text, i);
    if (!rune) return fail(format("%sinvalid UTF-8 sequence at byte %d", kPrefix, i));
    if (!allowedRune(rune->first)) return fail(format("%scontrol characters are not allowed", kPrefix));
    i += rune->second;
  }
  return ok();
}

// A quoted "<<" carries a different tag and is therefore an ordinary key.
bool isMergeKey(const yaml::Node& key) {
  return key.isScalar() && key.tag() == "?" && key.text() == "<<";
}

Error wantMap() {
  return Error("map merge requires map or sequence of maps as the value");
}

// What collecting one mapping's members may still do: merged mappings can
// repeat each other through aliases, so both nesting and work are bounded.
struct MergeBudget {
  // The budget is passed by value, so this counts nesting along one chain of merges; sibling
  // merges do not add up. The total work is counted by the shared entries budget instead.
  int depth = 0;
};

// Declared ahead because collect and merge call each other: a merged mapping may hold merge keys
// of its own.
Result<void> collect(const yaml::Node& mapping, std::map<std::string, yaml::Node>& out, MergeBudget budget,
                     yaml_limits::Expansion& entries);

// Accepts one mapping or a sequence of mappings, and writes their members into the same map the
// caller is filling.
Result<void> merge(const yaml::Node& value, std::map<std::string, yaml::Node>& out, MergeBudget budget,
                   yaml_limits::Expansion& entries) {
  if (++budget.depth > kMaxMergeDepth) return fail(format("%smerge keys nested too deeply", kPrefix));
  if (value.isMapping()) return collect(value, out, budget, entries);
  if (!value.isSequence()) return fail(wantMap());
  // Earlier mappings of a merged sequence take precedence.
  for (std::size_t i = value.size(); i-- > 0;) {
    // Walking backwards gives that precedence, because collect overwrites keys already present.
    // For [A, B] with key x in both, B's x is stored first and A's then replaces it. An empty
    // sequence merges nothing.
    const yaml::Node& item = value[i];
    if (!item.isMapping()) return fail(wantMap());
    TRY(collect(item, out, budget, entries));
  }
  return ok();
}

// Gives a key the text it has as a JSON member name. Quoted or tagged keys keep their text, while
// plain ones are resolved first, so different spellings of one integer or boolean become the same
// key. Sequences, mappings, nulls and integers of the unsigned kind are rejected.
Result<std::string> keyText(const yaml::Node& key) {
  if (!key.isScalar()) return fail(format("unsupported map key of type %s", jsonTypeName(jsonType(key))));
  if (key.tag() != "?") return key.text();
  auto resolved = yaml::resolvePlainScalar(key.text());
  using Kind = yaml::PlainScalar::Kind;
  switch (resolved.kind) {
    case Kind::string:
    // A timestamp has no JSON type of its own, so it keeps the spelling in the document.
    case Kind::timestamp: return key.text();
    case Kind::boolean: return std::string(resolved.boolean ? "true" : "false");
    case Kind::integer: return std::to_string(resolved.integer);
    case Kind::floating: return yaml::formatFloat(resolved.floating);
    case Kind::null:
    case Kind::unsignedInteger: break;
  }
  return fail(format("unsupported map key %q", key.text()));
}

Result<void> collect(const yaml::Node& mapping, std::map<std::string, yaml::Node>& out, MergeBudget budget,
                     yaml_limits::Expansion& entries) {
  for (const auto& [key, value] : mapping.entries()) {
    // Charged for each member, merge keys included, before any work on it, so mappings repeated
    // through aliases use up the budget each time.
    if (auto taken = entries.take(); !taken) return fail(format("%s%v", kPrefix, taken.error()));
    if (isMergeKey(key)) {
      TRY(merge(value, out, budget, entries));
      continue;
    }
    TRY_ASSIGN(std::string text, keyText(key));
    // Entries are applied in document order and the last write wins: {a: 1, a: 2} leaves a as 2.
    out.insert_or_assign(std::move(text), value);
  }
  return ok();
}

// Recurses through the node, with depth counted from 0 at the root. Each visit is charged with the
// length of the node's text, so a long string reached through many aliases is paid for every time.
Result<nlohmann::ordered_json> convert(const yaml::Node& node, int depth, yaml_limits::Expansion& budget) {
  if (depth > yaml_limits::kMaxDepth) return fail(format("%sdocument nested too deeply", kPrefix));
  if (auto taken = budget.take(node.text().size()); !taken) {
    return fail(format("%s%v", kPrefix, taken.error()));
  }
  switch (jsonType(node)) {
    case JsonType::null: return nlohmann::ordered_json(nullptr);
    case JsonType::string: return nlohmann::ordered_json(node.text());
    // jsonType resolved this same text to a boolean, so the field read here is the one that was
    // set.
    case JsonType::boolean: return nlohmann::ordered_json(yaml::resolvePlainScalar(node.text()).boolean);
    case JsonType::number: {
      auto resolved = yaml::resolvePlainScalar(node.text());
      using Kind = yaml::PlainScalar::Kind;
      if (resolved.kind == Kind::integer) return nlohmann::ordered_json(resolved.integer);
      if (resolved.kind == Kind::unsignedInteger) return nlohmann::ordered_json(resolved.unsignedInteger);
      // The integer kinds have returned by now, leaving a floating value. JSON has no notation for
      // infinity or NaN, so these fail.
      if (!std::isfinite(resolved.floating))
        return fail(format("json: unsupported value: %s", yaml::formatFloat(resolved.floating)));
      return nlohmann::ordered_json(resolved.floating);
    }
    case JsonType::array: {
      auto out = nlohmann::ordered_json::array();
      for (std::size_t i = 0; i < node.size(); ++i) {
        TRY_ASSIGN(auto value, convert(node[i], depth + 1, budget));
        out.push_back(std::move(value));
      }
      return out;
    }
    case JsonType::object: {
      // The sorted map fixes the output order, as ordered_json keeps insertion order: keys b, 10
      // and 2 are written as 10, 2, b.
      std::map<std::string, yaml::Node> entries;
      TRY(collect(node, entries, MergeBudget{}, budget));
      auto out = nlohmann::ordered_json::object();
      for (const auto& [key, value] : entries) {
        TRY_ASSIGN(auto converted, convert(value, depth + 1, budget));
        out[key] = std::move(converted);
      }
      return out;
    }
  }
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

const char* jsonTypeName(JsonType type) {
  switch (type) {
    case JsonType::null: return "null";
    case JsonType::boolean: return "bool";
    case JsonType::number: return "number";
    case JsonType::string: return "string";
    case JsonType::object: return "object";
    case JsonType::array: return "array";
  }
  return "null";
}

Result<yaml::Tree> parseTree(std::string_view text) {
  // Tested before anything scans the text, so oversized input costs no decoding or parsing.
  if (text.size() > kMaxDocumentBytes) {
    return fail(format("%sdocument of %d bytes is larger than the limit of %d bytes", kPrefix, text.size(),
                       kMaxDocumentBytes));
  }
  TRY(checkCharacters(text));
  // The reading bounds what it builds as it goes (values written, nesting,
  // growth through aliases), so that no decoder has to.
  auto tree = yaml::parseTree(text);
  if (!tree) return fail(format("%s%v", kPrefix, tree.error()));
  return tree;
}

Result<yaml::Node> parse(std::string_view text) {
  TRY_ASSIGN(auto tree, parseTree(text));
  // For callers that need the whole stream to be well formed; parseTree leaves that decision to
  // its caller.
  if (tree.laterFailure) return fail(format("%s%v", kPrefix, *tree.laterFailure));
  // The explicit move is needed because returning a member of a local would otherwise copy it.
  return std::move(tree.root);
}

// Node kind decides first, then an explicit string or null tag, and last the text itself. A scalar
// with any other tag is resolved like a plain one, so plain true is a boolean while a quoted
// "true" is a string.
JsonType jsonType(const yaml::Node& node) {
  switch (node.kind()) {
    case yaml::Node::Kind::null: return JsonType::null;
    case yaml::Node::Kind::sequence: return JsonType::array;
    case yaml::Node::Kind::mapping: return JsonType::object;
    case yaml::Node::Kind::scalar: break;
  }
  const std::string& tag = node.tag();
  if (tag == "!" || tag == "tag:yaml.org,2002:str" || tag == "tag:yaml.org,2002:binary")
    return JsonType::string;
  if (tag == "tag:yaml.org,2002:null") return JsonType::null;
  using Kind = yaml::PlainScalar::Kind;
  switch (yaml::resolvePlainScalar(node.text()).kind) {
    case Kind::null: return JsonType::null;
    case Kind::boolean: return JsonType::boolean;
    case Kind::integer:
    case Kind::unsignedInteger:
    case Kind::floating: return JsonType::number;
    case Kind::timestamp:
    case Kind::string: return JsonType::string;
  }
  return JsonType::string;
}

std::string literal(const yaml::Node& node) {
  return node.text();
}

// Flattens this mapping alone; nested values are left unconverted, and each call starts a new
// budget.
Result<std::map<std::string, yaml::Node>> members(const yaml::Node& mapping) {
  std::map<std::string, yaml::Node> out;
  yaml_limits::Expansion entries;
  TRY(collect(mapping, out, MergeBudget{}, entries));
  return out;
}

Result<nlohmann::ordered_json> toJson(const yaml::Node& node) {
  // One budget covers the entire conversion, so the limit applies to the sum over all nested
  // values.
  yaml_limits::Expansion budget;
  return convert(node, 0, budget);
}

}  // namespace orvane::config::yaml_document
