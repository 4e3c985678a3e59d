#include "config/yaml_document.hpp"

#include <cmath>
#include <exception>
#include <vector>

#include "platform/format.hpp"
#include "platform/utf8.hpp"
#include "platform/yaml_limits.hpp"
#include "platform/yaml_scalar.hpp"

namespace orvane::config::yaml_document {
namespace {

constexpr int kMaxMergeDepth = 16;

const char* kPrefix = "error converting YAML to JSON: yaml: ";

// The characters a YAML stream may hold (go-yaml's reader check).
bool allowedRune(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
         (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

Result<void> checkCharacters(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto rune = utf8::decodeRune(text, i);
    if (!rune) return fail(format("%sinvalid UTF-8 sequence at byte %d", kPrefix, i));
    if (!allowedRune(rune->first)) return fail(format("%scontrol characters are not allowed", kPrefix));
    i += rune->second;
  }
  return ok();
}

bool isMergeKey(const YAML::Node& key) {
  return key.IsScalar() && key.Tag() == "?" && key.Scalar() == "<<";
}

Error wantMap() {
  return Error("map merge requires map or sequence of maps as the value");
}

// What collecting one mapping's members may still do: merged mappings can
// repeat each other through aliases, so both nesting and work are bounded.
struct MergeBudget {
  int depth = 0;
};

Result<void> collect(const YAML::Node& mapping, std::map<std::string, YAML::Node>& out, MergeBudget budget,
                     yaml_limits::Expansion& entries);

Result<void> merge(const YAML::Node& value, std::map<std::string, YAML::Node>& out, MergeBudget budget,
                   yaml_limits::Expansion& entries) {
  if (++budget.depth > kMaxMergeDepth) return fail(format("%smerge keys nested too deeply", kPrefix));
  if (value.IsMap()) return collect(value, out, budget, entries);
  if (!value.IsSequence()) return fail(wantMap());
  // Earlier mappings of a merged sequence take precedence.
  for (std::size_t i = value.size(); i-- > 0;) {
    YAML::Node item = value[i];
    if (!item.IsMap()) return fail(wantMap());
    TRY(collect(item, out, budget, entries));
  }
  return ok();
}

Result<std::string> keyText(const YAML::Node& key) {
  if (!key.IsScalar()) return fail(format("unsupported map key of type %s", jsonTypeName(jsonType(key))));
  if (key.Tag() != "?") return key.Scalar();
  auto resolved = yaml::resolvePlainScalar(key.Scalar());
  using Kind = yaml::PlainScalar::Kind;
  switch (resolved.kind) {
    case Kind::string:
    case Kind::timestamp: return key.Scalar();
    case Kind::boolean: return std::string(resolved.boolean ? "true" : "false");
    case Kind::integer: return std::to_string(resolved.integer);
    case Kind::floating: return yaml::formatFloat(resolved.floating);
    case Kind::null:
    case Kind::unsignedInteger: break;
  }
  return fail(format("unsupported map key %q", key.Scalar()));
}

Result<void> collect(const YAML::Node& mapping, std::map<std::string, YAML::Node>& out, MergeBudget budget,
                     yaml_limits::Expansion& entries) {
  for (auto it = mapping.begin(); it != mapping.end(); ++it) {
    if (auto taken = entries.take(); !taken) return fail(format("%s%v", kPrefix, taken.error()));
    if (isMergeKey(it->first)) {
      TRY(merge(it->second, out, budget, entries));
      continue;
    }
    TRY_ASSIGN(std::string key, keyText(it->first));
    out.insert_or_assign(std::move(key), it->second);
  }
  return ok();
}

Result<nlohmann::ordered_json> convert(const YAML::Node& node, int depth, yaml_limits::Expansion& budget) {
  if (depth > yaml_limits::kMaxDepth) return fail(format("%sdocument nested too deeply", kPrefix));
  if (auto taken = budget.take(node.IsScalar() ? node.Scalar().size() : 0); !taken) {
    return fail(format("%s%v", kPrefix, taken.error()));
  }
  switch (jsonType(node)) {
    case JsonType::null: return nlohmann::ordered_json(nullptr);
    case JsonType::string: return nlohmann::ordered_json(node.Scalar());
    case JsonType::boolean: return nlohmann::ordered_json(yaml::resolvePlainScalar(node.Scalar()).boolean);
    case JsonType::number: {
      auto resolved = yaml::resolvePlainScalar(node.Scalar());
      using Kind = yaml::PlainScalar::Kind;
      if (resolved.kind == Kind::integer) return nlohmann::ordered_json(resolved.integer);
      if (resolved.kind == Kind::unsignedInteger) return nlohmann::ordered_json(resolved.unsignedInteger);
      if (!std::isfinite(resolved.floating))
        return fail(format("json: unsupported value: %s", yaml::formatFloat(resolved.floating)));
      return nlohmann::ordered_json(resolved.floating);
    }
    case JsonType::array: {
      auto out = nlohmann::ordered_json::array();
      for (const auto& item : node) {
        TRY_ASSIGN(auto value, convert(item, depth + 1, budget));
        out.push_back(std::move(value));
      }
      return out;
    }
    case JsonType::object: {
      std::map<std::string, YAML::Node> entries;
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

Result<YAML::Node> parse(std::string_view text) {
  if (text.size() > kMaxDocumentBytes) {
    return fail(format("%sdocument of %d bytes is larger than the limit of %d bytes", kPrefix, text.size(),
                       kMaxDocumentBytes));
  }
  TRY(checkCharacters(text));
  // Bound what the parser builds before it builds it.
  if (auto scanned = yaml_limits::outline(text); !scanned) {
    return fail(format("%s%v", kPrefix, scanned.error()));
  }
  try {
    YAML::Node document = YAML::Load(std::string(text));
    // Aliases can repeat subtrees without end: bound the whole expanded
    // document once, so that no decoder has to.
    if (auto measured = yaml_limits::measure(document); !measured) {
      return fail(format("%s%v", kPrefix, measured.error()));
    }
    return document;
  } catch (const YAML::Exception& e) {
    return fail(format("%sline %d: %s", kPrefix, e.mark.line + 1, e.msg));
  } catch (const std::exception& e) {
    return fail(format("%s%s", kPrefix, e.what()));
  }
}

JsonType jsonType(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null: return JsonType::null;
    case YAML::NodeType::Sequence: return JsonType::array;
    case YAML::NodeType::Map: return JsonType::object;
    case YAML::NodeType::Scalar: break;
  }
  const std::string& tag = node.Tag();
  if (tag == "!" || tag == "tag:yaml.org,2002:str" || tag == "tag:yaml.org,2002:binary")
    return JsonType::string;
  if (tag == "tag:yaml.org,2002:null") return JsonType::null;
  using Kind = yaml::PlainScalar::Kind;
  switch (yaml::resolvePlainScalar(node.Scalar()).kind) {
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

std::string literal(const YAML::Node& node) {
  return node.IsScalar() ? node.Scalar() : std::string();
}

Result<std::map<std::string, YAML::Node>> members(const YAML::Node& mapping) {
  std::map<std::string, YAML::Node> out;
  yaml_limits::Expansion entries;
  TRY(collect(mapping, out, MergeBudget{}, entries));
  return out;
}

Result<nlohmann::ordered_json> toJson(const YAML::Node& node) {
  yaml_limits::Expansion budget;
  return convert(node, 0, budget);
}

}  // namespace orvane::config::yaml_document
