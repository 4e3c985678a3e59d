#include "platform/yaml_limits.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <exception>
#include <sstream>
#include <string>

#include "platform/format.hpp"

namespace orvane::yaml_limits {
namespace {

// Thrown from inside the parser's callbacks to stop the scan at once.
struct LimitPassed {
  int line;
  std::string reason;
};

class Scanner : public YAML::EventHandler {
 public:
  explicit Scanner(Outline& outline) : outline_(outline) {}

  void OnDocumentStart(const YAML::Mark& mark) override { outline_.documentLines.push_back(mark.line + 1); }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t) override { value(mark); }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override { value(mark); }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t, const std::string&) override {
    value(mark);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {
    open(mark);
  }
  void OnSequenceEnd() override { --depth_; }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {
    open(mark);
  }
  void OnMapEnd() override { --depth_; }

 private:
  void value(const YAML::Mark& mark) {
    if (++values_ > kMaxValues) throw LimitPassed{mark.line + 1, format("more than %d values", kMaxValues)};
  }
  void open(const YAML::Mark& mark) {
    value(mark);
    if (++depth_ > kMaxDepth) throw LimitPassed{mark.line + 1, "document is nested too deeply"};
  }

  Outline& outline_;
  long values_ = 0;
  int depth_ = 0;
};

}  // namespace

Result<Outline> outline(std::string_view text) {
  if (text.size() > kMaxTextBytes) {
    return fail(format("text of %d bytes is larger than the limit of %d bytes", text.size(), kMaxTextBytes));
  }
  Outline result;
  try {
    std::istringstream stream{std::string(text)};
    YAML::Parser parser(stream);
    Scanner scanner(result);
    while (parser.HandleNextDocument(scanner)) {
    }
  } catch (const LimitPassed& passed) {
    return fail(format("line %d: %s", passed.line, passed.reason));
  } catch (const YAML::Exception& e) {
    return fail(format("line %d: %s", e.mark.line + 1, e.msg));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return result;
}

Result<void> Expansion::take(std::size_t textBytes) {
  if (++values_ > kMaxValues) return fail("document expands to too many values");
  bytes_ += textBytes;
  if (bytes_ > kMaxExpandedBytes)
    return fail(format("document expands to more than %d bytes", kMaxExpandedBytes));
  return ok();
}

namespace {

Result<void> measureValue(const YAML::Node& node, int depth, Expansion& expansion) {
  if (depth > kMaxDepth) return fail(format("line %d: document is nested too deeply", node.Mark().line + 1));
  if (auto taken = expansion.take(node.IsScalar() ? node.Scalar().size() : 0); !taken) {
    return fail(format("line %d: %v", node.Mark().line + 1, taken.error()));
  }
  if (node.IsSequence()) {
    for (const auto& item : node) TRY(measureValue(item, depth + 1, expansion));
  } else if (node.IsMap()) {
    for (const auto& item : node) {
      TRY(measureValue(item.first, depth + 1, expansion));
      TRY(measureValue(item.second, depth + 1, expansion));
    }
  }
  return ok();
}

}  // namespace

Result<void> measure(const YAML::Node& node) {
  Expansion expansion;
  try {
    return measureValue(node, 0, expansion);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace orvane::yaml_limits
