/*
 * Splits a count of seconds into hours, minutes and seconds and joins the nonzero parts, each
 * built with its own unit text.
 */
#include "credentials/duration_text.hpp"

#include "platform/format.hpp"

namespace orvane::credentials {

std::string SecondsToHrsMinSecs(std::int32_t seconds) {
  const std::int32_t hours = seconds / 3600;
  const std::int32_t minutes = (seconds % 3600) / 60;
  const std::int32_t rest = seconds % 60;
  std::string text;
  if (hours != 0) text += format("%d hr(s) ", hours);
  if (minutes != 0) text += format("%d min(s) ", minutes);
  if (rest != 0) text += format("%d sec(s)", rest);
  // 7200 builds "2 hr(s) ", whose last space is cut here.
  const auto first = text.find_first_not_of(" \t\n\r");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\n\r");
  return text.substr(first, last - first + 1);
}

}  // namespace orvane::credentials
