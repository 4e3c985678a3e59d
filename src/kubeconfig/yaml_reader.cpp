#include "kubeconfig/yaml_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/format.hpp"
#include "platform/utf8.hpp"
#include "platform/yaml_events.hpp"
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

using Event = yaml::Event;
constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";

// Builds the JSON value of the first document straight from the parser's
// events: no node tree is kept, and aliases copy the finished value of their
// anchor within the shared alias budget.
class Builder {
 public:
  Result<nlohmann::json> build(yaml::EventReader& reader) {
    for (;;) {
      TRY_ASSIGN(Event event, reader.next());
      switch (event.kind) {
        case Event::Kind::streamEnd: return std::move(result_);
        case Event::Kind::documentStart:
          if (++documents_ > 1) return fail("a kubeconfig file holds one document, found several");
          break;
        case Event::Kind::documentEnd: break;
        case Event::Kind::scalar: TRY(scalar(event)); break;
        case Event::Kind::alias: TRY(alias(event)); break;
        case Event::Kind::sequenceStart: open(event, nlohmann::json::array()); break;
        case Event::Kind::mappingStart: open(event, nlohmann::json::object()); break;
        case Event::Kind::sequenceEnd:
        case Event::Kind::mappingEnd: TRY(close()); break;
      }
    }
  }

 private:
  struct Open {
    nlohmann::json value;
    std::string anchor;
    // Told apart from the other collections opened, for its anchor.
    int id = 0;
    int line = 0;
    // Values and scalar bytes inside, aliases expanded, and the levels of
    // nesting below.
    long values = 1;
    std::size_t bytes = 0;
    int height = 1;
    // A mapping's key while its value is read.
    std::optional<std::string> key;
  };
  struct Anchored {
    // The collection the anchor names while it is still being read (its id),
    // else 0.
    int openedBy = 0;
    nlohmann::json value;
    // A scalar's text as written.
    std::string text;
    long values = 0;
    std::size_t bytes = 0;
    int height = 0;
  };

  void open(const Event& event, nlohmann::json empty) {
    const int id = ++opened_;
    // An anchor names its node from where the node starts, as go-yaml's
    // does: an alias inside the node names the node itself.
    if (!event.anchor.empty()) anchors_[std::string(event.anchor)] = Anchored{.openedBy = id};
    stack_.push_back(
        Open{.value = std::move(empty), .anchor = std::string(event.anchor), .id = id, .line = event.line});
  }

  Result<void> scalar(const Event& event) {
    nlohmann::json value;
    if (event.plain)
      value = plainScalarValue(std::string(event.text));
    else if (event.tag == kNullTag)
      value = nullptr;
    else
      value = std::string(event.text);
    if (!event.anchor.empty())
      anchors_[std::string(event.anchor)] = {0, value, std::string(event.text), 1, event.text.size(), 0};
    if (isKeyPosition()) return setKey(event.line, value, event.text);
    return place(std::move(value), 1, event.text.size(), 0);
  }

  Result<void> alias(const Event& event) {
    auto found = anchors_.find(std::string(event.anchor));
    if (found == anchors_.end()) return fail(format("unknown anchor '%s' referenced", event.anchor));
    const Anchored& anchored = found->second;
    if (anchored.openedBy != 0) return fail(format("anchor '%s' value contains itself", event.anchor));
    if (auto taken = budget_.take(anchored.values, anchored.bytes); !taken)
      return fail(format("line %d: %v", event.line, taken.error()));
    if (static_cast<int>(stack_.size()) + anchored.height > yaml_limits::kMaxDepth)
      return fail(format("line %d: document is nested too deeply", event.line));
    if (isKeyPosition()) return setKey(event.line, anchored.value, anchored.text);
    return place(anchored.value, anchored.values, anchored.bytes, anchored.height);
  }

  Result<void> close() {
    Open done = std::move(stack_.back());
    stack_.pop_back();
    // The anchor names this collection unless a later one took its name.
    if (auto named = anchors_.find(done.anchor); named != anchors_.end() && named->second.openedBy == done.id)
      named->second = {0, done.value, {}, done.values, done.bytes, done.height};
    if (isKeyPosition()) return fail(format("line %d: mapping keys must be scalars", done.line));
    return place(std::move(done.value), done.values, done.bytes, done.height);
  }

  bool isKeyPosition() const {
    return !stack_.empty() && stack_.back().value.is_object() && !stack_.back().key;
  }

  // `key` is the key's value, `written` its text as written: a key that
  // resolves to a number or boolean keeps its text.
  Result<void> setKey(int line, const nlohmann::json& key, std::string_view written) {
    if (!key.is_primitive() || key.is_null())
      return fail(format("line %d: mapping keys must be scalars", line));
    Open& map = stack_.back();
    std::string text = key.is_string() ? key.get<std::string>() : std::string(written);
    if (map.value.contains(text)) return fail(format("line %d: key %q already set in map", line, text));
    map.key = std::move(text);
    map.values += 1;
    map.bytes += map.key->size();
    return ok();
  }

  Result<void> place(nlohmann::json value, long values, std::size_t bytes, int height) {
    if (stack_.empty()) {
      result_ = std::move(value);
      return ok();
    }
    Open& parent = stack_.back();
    parent.values += values;
    parent.bytes += bytes;
    parent.height = std::max(parent.height, height + 1);
    if (parent.value.is_array()) {
      parent.value.push_back(std::move(value));
    } else {
      parent.value.emplace(std::move(*parent.key), std::move(value));
      parent.key.reset();
    }
    return ok();
  }

  std::vector<Open> stack_;
  std::unordered_map<std::string, Anchored> anchors_;
  yaml_limits::AliasBudget budget_;
  nlohmann::json result_;
  int documents_ = 0;
  int opened_ = 0;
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
  if (text.size() > yaml_limits::kMaxTextBytes) {
    return fail(format("yaml: text of %d bytes is larger than the limit of %d bytes", text.size(),
                       yaml_limits::kMaxTextBytes));
  }
  yaml::EventReader reader(text);
  auto document = Builder().build(reader);
  if (!document) return fail(format("yaml: %v", document.error()));
  return document;
}

}  // namespace orvane::kubeconfig
