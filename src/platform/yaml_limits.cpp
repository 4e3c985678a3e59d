#include "platform/yaml_limits.hpp"

#include "platform/format.hpp"
#include "platform/yaml_events.hpp"

namespace orvane::yaml_limits {

Result<Outline> outline(std::string_view text) {
  if (text.size() > kMaxTextBytes) {
    return fail(format("text of %d bytes is larger than the limit of %d bytes", text.size(), kMaxTextBytes));
  }
  Outline result;
  yaml::EventReader reader(text);
  for (;;) {
    TRY_ASSIGN(auto event, reader.next());
    if (event.kind == yaml::Event::Kind::streamEnd) break;
    if (event.kind == yaml::Event::Kind::documentStart) result.documentLines.push_back(event.line);
  }
  return result;
}

Result<void> AliasBudget::take(long values, std::size_t textBytes) {
  values_ += values;
  if (values_ > kMaxAliasValues)
    return fail(
        format("document expands to too many values through aliases (at most %d more)", kMaxAliasValues));
  bytes_ += textBytes;
  if (bytes_ > kMaxAliasBytes)
    return fail(format("document expands to more than %d bytes through aliases", kMaxAliasBytes));
  return ok();
}

Result<void> Expansion::take(std::size_t textBytes) {
  if (++values_ > kMaxValues + kMaxAliasValues) return fail("document expands to too many values");
  bytes_ += textBytes;
  if (bytes_ > kMaxTextBytes + kMaxAliasBytes)
    return fail(format("document expands to more than %d bytes", kMaxTextBytes + kMaxAliasBytes));
  return ok();
}

}  // namespace orvane::yaml_limits
