#include "kubeconfig/yaml_reader.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/format.hpp"
#include "platform/utf8.hpp"
#include "platform/yaml_limits.hpp"
#include "platform/yaml_scalar.hpp"

namespace orvane::kubeconfig {

nlohmann::json plainScalarValue(const std::string& text) {
  const auto scalar = yaml::resolvePlainScalar(text);
  switch (scalar.kind) {
    case yaml::PlainScalar::Kind::null: return nullptr;
    case yaml::PlainScalar::Kind::boolean: return scalar.boolean;
    case yaml::PlainScalar::Kind::integer: return static_cast<std::int64_t>(scalar.integer);
    case yaml::PlainScalar::Kind::unsignedInteger: return static_cast<std::uint64_t>(scalar.unsignedInteger);
    case yaml::PlainScalar::Kind::floating: return scalar.floating;
    case yaml::PlainScalar::Kind::timestamp:
    case yaml::PlainScalar::Kind::string: break;
  }
  return text;
}

namespace {

class Converter {
 public:
  Result<nlohmann::json> convert(const YAML::Node& node, int depth) {
    // parseYaml measured the document against the shared limits; this guards
    // the recursion on its own.
    if (depth > yaml_limits::kMaxDepth) return fail(errorAt(node, "document is nested too deeply"));
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null: return nullptr;
      case YAML::NodeType::Scalar:
        // "?" marks a plain scalar without tag; quoted ones carry "!".
        if (node.Tag() == "?") return plainScalarValue(node.Scalar());
        if (node.Tag() == "tag:yaml.org,2002:null") return nullptr;
        return node.Scalar();
      case YAML::NodeType::Sequence: {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& item : node) {
          TRY_ASSIGN(auto value, convert(item, depth + 1));
          list.push_back(std::move(value));
        }
        return list;
      }
      case YAML::NodeType::Map: {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& item : node) {
          if (!item.first.IsScalar()) return fail(errorAt(item.first, "mapping keys must be scalars"));
          std::string key = item.first.Scalar();
          if (object.contains(key))
            return fail(errorAt(item.first, format("key %q already set in map", key)));
          TRY_ASSIGN(auto value, convert(item.second, depth + 1));
          object[std::move(key)] = std::move(value);
        }
        return object;
      }
    }
    return nullptr;
  }

 private:
  static std::string errorAt(const YAML::Node& node, std::string_view what) {
    return format("yaml: line %d: %s", node.Mark().line + 1, what);
  }
};

}  // namespace

Result<nlohmann::json> parseYaml(std::string_view text) {
  // kubectl's YAML reader refuses text that is not UTF-8; ours would take it
  // and then write out a file that no longer reads back.
  for (std::size_t i = 0; i < text.size();) {
    const auto rune = utf8::decodeRune(text, i);
    if (!rune) {
      const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(i), '\n') + 1;
      return fail(format("yaml: line %d: invalid UTF-8 octet sequence", line));
    }
    i += rune->second;
  }
  // Bound what the parser builds before it builds it.
  auto outline = yaml_limits::outline(text);
  if (!outline) return fail(format("yaml: %v", outline.error()));
  if (outline->documentLines.empty()) return nullptr;
  if (outline->documentLines.size() > 1)
    return fail("yaml: a kubeconfig file holds one document, found several");
  try {
    const YAML::Node document = YAML::Load(std::string(text));
    if (auto measured = yaml_limits::measure(document); !measured) {
      return fail(format("yaml: %v", measured.error()));
    }
    return Converter().convert(document, 0);
  } catch (const YAML::Exception& e) {
    return fail(format("yaml: line %d: %s", e.mark.line + 1, e.msg));
  } catch (const std::exception& e) {
    return fail(format("yaml: %s", e.what()));
  }
}

}  // namespace orvane::kubeconfig
