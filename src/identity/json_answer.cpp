/*
 * Fixes the wording of decoding errors for the service's answers: record, path and target type, or
 * the target type alone when the path is empty.
 */
#include "identity/json_answer.hpp"

#include "platform/format.hpp"

namespace orvane::identity::json_answer {

const record_codec::Dialect& dialect() {
  static const record_codec::Dialect answers{
      .numberTextAlways = true,
      .place = [](std::string_view record, std::string_view path, std::string_view target, bool) {
        if (path.empty()) return format("Go value of type %s", target);
        return format("Go struct field %s.%s of type %s", record, path, target);
      }};
  return answers;
}

}  // namespace orvane::identity::json_answer
