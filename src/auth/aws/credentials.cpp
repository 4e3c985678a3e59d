#include "auth/aws/credentials.hpp"

#include <cctype>
#include <charconv>
#include <ctime>
#include <utility>

#include "platform/files.hpp"
#include "platform/format.hpp"

namespace orvane::aws {

Environment processEnvironment() {
  return [](const std::string& name) { return files::getEnv(name.c_str()); };
}

Environment mapEnvironment(std::map<std::string, std::string> variables) {
  return [vars = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::optional<std::string> nonEmpty(const Environment& env, const std::string& name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

namespace {

// Reads exactly `width` digits at `pos`.
bool readNumber(std::string_view text, std::size_t& pos, std::size_t width, int& out) {
  if (pos + width > text.size()) return false;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  std::from_chars(text.data() + pos, text.data() + pos + width, out);
  pos += width;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || std::toupper(static_cast<unsigned char>(text[pos])) != c) return false;
  ++pos;
  return true;
}

}  // namespace

Result<std::chrono::system_clock::time_point> parseTimestamp(std::string_view text) {
  const auto invalid = [&] { return fail(format("invalid timestamp %q", text)); };
  std::size_t pos = 0;
  std::tm tm{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!readNumber(text, pos, 4, year) || !expect(text, pos, '-') || !readNumber(text, pos, 2, month) ||
      !expect(text, pos, '-') || !readNumber(text, pos, 2, day) || !expect(text, pos, 'T') ||
      !readNumber(text, pos, 2, hour) || !expect(text, pos, ':') || !readNumber(text, pos, 2, minute) ||
      !expect(text, pos, ':') || !readNumber(text, pos, 2, second)) {
    return invalid();
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return invalid();
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) != 0) ++pos;
    if (pos == start) return invalid();
  }
  long offsetSeconds = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (text.substr(pos) == "UTC") {
    pos = text.size();
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int offHours = 0, offMinutes = 0;
    if (!readNumber(text, pos, 2, offHours) || !expect(text, pos, ':') ||
        !readNumber(text, pos, 2, offMinutes)) {
      return invalid();
    }
    offsetSeconds = sign * (offHours * 3600L + offMinutes * 60L);
  } else {
    return invalid();
  }
  if (pos != text.size()) return invalid();
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const std::time_t utc = timegm(&tm);
  return timeSinceEpoch(std::chrono::seconds(utc - offsetSeconds));
}

std::chrono::system_clock::time_point timeSinceEpoch(std::chrono::milliseconds since) {
  using std::chrono::system_clock;
  constexpr auto kLatest = std::chrono::floor<std::chrono::milliseconds>(system_clock::duration::max());
  constexpr auto kEarliest = std::chrono::ceil<std::chrono::milliseconds>(system_clock::duration::min());
  if (since >= kLatest) return system_clock::time_point::max();
  if (since <= kEarliest) return system_clock::time_point::min();
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since));
}

std::string formatTimestamp(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

}  // namespace orvane::aws
