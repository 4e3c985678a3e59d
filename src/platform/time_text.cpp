#include "platform/time_text.hpp"

#include <cstdint>
#include <limits>

#include "platform/format.hpp"

namespace orvane::time_text {
namespace {

using std::chrono::system_clock;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

void appendDigits(std::string& out, std::int64_t value, int width) {
  std::string digits;
  for (int i = 0; i < width || value != 0; ++i) {
    digits.insert(digits.begin(), static_cast<char>('0' + value % 10));
    value /= 10;
  }
  out += digits;
}

// Reads exactly `width` decimal digits at `pos`.
bool readDigits(std::string_view text, std::size_t& pos, std::size_t width, int& out) {
  if (pos + width > text.size()) return false;
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  pos += width;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

Result<std::string> formatRFC3339Nano(const OffsetTime& time) {
  const std::int64_t offsetMinutes = time.utcOffset.count();
  if (offsetMinutes <= -24 * 60 || offsetMinutes >= 24 * 60) {
    return fail("time offset outside of range [-23:59,+23:59]");
  }
  const std::int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.instant.time_since_epoch()).count();
  const std::int64_t utcSeconds = floorDiv(nanos, kNanosPerSecond);
  const std::int64_t fraction = nanos - utcSeconds * kNanosPerSecond;
  const std::int64_t localSeconds = utcSeconds + offsetMinutes * 60;
  const std::int64_t dayNumber = floorDiv(localSeconds, kSecondsPerDay);
  const std::int64_t secondOfDay = localSeconds - dayNumber * kSecondsPerDay;
  const std::chrono::year_month_day date{
      std::chrono::sys_days{std::chrono::days{static_cast<std::chrono::days::rep>(dayNumber)}}};
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) return fail("year outside of range [0,9999]");

  std::string out;
  appendDigits(out, year, 4);
  out += '-';
  appendDigits(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  appendDigits(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  appendDigits(out, secondOfDay / 3600, 2);
  out += ':';
  appendDigits(out, secondOfDay / 60 % 60, 2);
  out += ':';
  appendDigits(out, secondOfDay % 60, 2);
  if (fraction != 0) {
    std::string digits;
    appendDigits(digits, fraction, 9);
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  if (offsetMinutes == 0) {
    out += 'Z';
  } else {
    out += offsetMinutes < 0 ? '-' : '+';
    const std::int64_t magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    appendDigits(out, magnitude / 60, 2);
    out += ':';
    appendDigits(out, magnitude % 60, 2);
  }
  return out;
}

Result<OffsetTime> parseRFC3339(std::string_view text) {
  const auto invalid = [&](std::string_view reason) {
    return fail(format("parsing time %q as RFC 3339: %s", text, reason));
  };
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!readDigits(text, pos, 4, year) || !expect(text, pos, '-') || !readDigits(text, pos, 2, month) ||
      !expect(text, pos, '-') || !readDigits(text, pos, 2, day) || !expect(text, pos, 'T') ||
      !readDigits(text, pos, 2, hour) || !expect(text, pos, ':') || !readDigits(text, pos, 2, minute) ||
      !expect(text, pos, ':') || !readDigits(text, pos, 2, second)) {
    return invalid("not in the form 2006-01-02T15:04:05Z07:00");
  }
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return invalid("day out of range");
  if (hour > 23 || minute > 59 || second > 59) return invalid("time of day out of range");

  std::int64_t fraction = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
      // Digits beyond nanoseconds are read and dropped.
      if (pos - start < 9) fraction = fraction * 10 + (text[pos] - '0');
    }
    if (pos == start) return invalid("no digits after the decimal point");
    for (std::size_t digits = pos - start; digits < 9; ++digits) fraction *= 10;
  }

  std::int64_t offsetMinutes = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool west = text[pos] == '-';
    ++pos;
    int offsetHours = 0, offsetMinutesPart = 0;
    if (!readDigits(text, pos, 2, offsetHours) || !expect(text, pos, ':') ||
        !readDigits(text, pos, 2, offsetMinutesPart)) {
      return invalid("bad zone offset");
    }
    if (offsetHours > 23 || offsetMinutesPart > 59) return invalid("zone offset out of range");
    offsetMinutes = offsetHours * 60 + offsetMinutesPart;
    if (west) offsetMinutes = -offsetMinutes;
  } else {
    return invalid("missing zone offset");
  }
  if (pos != text.size()) return invalid("extra text after the time");

  const std::int64_t dayNumber = std::chrono::sys_days{date}.time_since_epoch().count();
  const std::int64_t seconds =
      dayNumber * kSecondsPerDay + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
  // The nanosecond clock spans about 1677-2262; stay one second inside it.
  const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond - 1;
  if (seconds > limit || seconds < -limit) return invalid("outside the range of times this program can hold");
  const auto sinceEpoch = std::chrono::nanoseconds{seconds * kNanosPerSecond + fraction};
  return OffsetTime{system_clock::time_point{std::chrono::duration_cast<system_clock::duration>(sinceEpoch)},
                    std::chrono::minutes{offsetMinutes}};
}

}  // namespace orvane::time_text
