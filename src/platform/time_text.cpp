/*
 * Converts between instants of the system clock and RFC 3339 text. Writing floors an instant to a
 * day number and a second of that day, turns the day into a civil date by integer arithmetic and
 * pads the numbers into place. Reading goes through one scanner, whose leniency flags separate the
 * strict reader from the one for web services; the fields it fills are then folded into seconds
 * since the epoch. At the clock's limits the two readers part: the strict one fails, the lenient
 * one clamps.
 */
#include "platform/time_text.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include "platform/format.hpp"

namespace orvane::time_text {
namespace {

using std::chrono::system_clock;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Division that rounds down, where C++ rounds towards zero, so that times before 1970 fall in the
// right day: floorDiv(-1, 86400) is -1, which leaves second 86399 of 1969-12-31. `b` must not be
// zero.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Appends `value` in decimal, zero-padded to `width` digits, with a leading
// '-' for negative values (Go's appendInt).
void appendPadded(std::string& out, std::int64_t value, int width) {
  // Negating in unsigned arithmetic keeps the smallest int64 defined, whose magnitude has no
  // signed counterpart.
  std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string digits;
  // The test stands at the end so that zero still yields one digit.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  // The sign does not count towards `width`: -5 at width 4 becomes "-0005".
  if (value < 0) out += '-';
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
  out += digits;
}

struct CivilDate {
  std::int64_t year;
  std::int64_t month;
  std::int64_t day;
};

// Civil date from a day count since the epoch (proleptic Gregorian calendar),
// valid for the whole range of the count.
CivilDate civilDate(std::int64_t days) {
  // Counts days from 0000-03-01 instead, so that a year begins in March and a leap day is its last
  // day.
  const std::int64_t shifted = days + 719468;
  // 146097 days make 400 Gregorian years, after which the calendar repeats. Flooring keeps
  // dayOfEra within 0-146096 for negative counts too.
  const std::int64_t era = floorDiv(shifted, 146097);
  const std::int64_t dayOfEra = shifted - era * 146097;
  // Takes out the leap days before dividing by 365: one per 1460 days, except one per century of
  // 36524 days. The last term catches the final day of the era, which would otherwise land in year
  // 400 instead of 399.
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March as 0, and five of them in a row span 153 days. For 1970-01-01
  // dayOfYear is 306, which gives monthIndex 10, day 1 and month 1.
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  // January and February close the March-based year before, hence the added one.
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// "YYYY-MM-DDTHH:MM:SS" of the date and the second of that day.
void appendDateTime(std::string& out, const CivilDate& date, std::int64_t secondOfDay) {
  appendPadded(out, date.year, 4);
  out += '-';
  appendPadded(out, date.month, 2);
  out += '-';
  appendPadded(out, date.day, 2);
  out += 'T';
  appendPadded(out, secondOfDay / 3600, 2);
  out += ':';
  appendPadded(out, secondOfDay / 60 % 60, 2);
  out += ':';
  appendPadded(out, secondOfDay % 60, 2);
}

// What a reader lets through beyond strict RFC 3339.
struct Leniency {
  bool anyCase = false;     // "t" and "z" for "T" and "Z"
  bool utcSuffix = false;   // "UTC" for "Z"
  bool leapSecond = false;  // second 60
  bool loneDays = false;    // day 1-31 in any month, carried over
  bool anyOffset = false;   // offsets not checked against 23:59
};

// The numbers as scan read them, not normalised: under lenient rules `second` may be 60 and `day`
// may pass the month's end. offsetMinutes is positive east of UTC.
struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int64_t nanos = 0;  // the fraction of the second
  std::int64_t offsetMinutes = 0;
};

// Reads exactly `width` decimal digits at `pos`.
bool readDigits(std::string_view text, std::size_t& pos, std::size_t width, int& out) {
  // On failure neither `pos` nor `out` is changed.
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

// Steps over `c` if it stands at `pos`; otherwise `pos` stays, so that the caller can try another
// form. With `anyCase` the letter found is raised to upper case, so `c` itself must be upper case.
bool expect(std::string_view text, std::size_t& pos, char c, bool anyCase = false) {
  if (pos >= text.size()) return false;
  const char found =
      anyCase && text[pos] >= 'a' && text[pos] <= 'z' ? static_cast<char>(text[pos] - 'a' + 'A') : text[pos];
  if (found != c) return false;
  ++pos;
  return true;
}

// Reads `text` into `out`; answers why it is not a time, or nothing.
std::optional<std::string_view> scan(std::string_view text, const Leniency& rules, Fields& out) {
  std::size_t pos = 0;
  if (!readDigits(text, pos, 4, out.year) || !expect(text, pos, '-') ||
      !readDigits(text, pos, 2, out.month) || !expect(text, pos, '-') || !readDigits(text, pos, 2, out.day) ||
      !expect(text, pos, 'T', rules.anyCase) || !readDigits(text, pos, 2, out.hour) ||
      !expect(text, pos, ':') || !readDigits(text, pos, 2, out.minute) || !expect(text, pos, ':') ||
      !readDigits(text, pos, 2, out.second)) {
    return "not in the form 2006-01-02T15:04:05Z07:00";
  }
  // The calendar type knows month lengths and leap years, so 2023-02-29 is refused. The lenient
  // rules check only 1-31 and leave the excess to epochSeconds.
  const bool dayOk = rules.loneDays
                         ? out.month >= 1 && out.month <= 12 && out.day >= 1 && out.day <= 31
                         : std::chrono::year_month_day{std::chrono::year{out.year},
                                                       std::chrono::month{static_cast<unsigned>(out.month)},
                                                       std::chrono::day{static_cast<unsigned>(out.day)}}
                               .ok();
  if (!dayOk) return "day out of range";
  if (out.hour > 23 || out.minute > 59 || out.second > (rules.leapSecond ? 60 : 59))
    return "time of day out of range";

  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
      // Digits beyond nanoseconds are read and dropped.
      if (pos - start < 9) out.nanos = out.nanos * 10 + (text[pos] - '0');
    }
    if (pos == start) return "no digits after the decimal point";
    // Scales a short fraction to nanoseconds: ".5" is read as 5 and multiplied by ten eight times,
    // giving 500000000.
    for (std::size_t digits = pos - start; digits < 9; ++digits) out.nanos *= 10;
  }

  // The branch is empty because expect has already stepped over the 'Z' and offsetMinutes stays 0.
  if (expect(text, pos, 'Z', rules.anyCase)) {
  } else if (rules.utcSuffix && text.substr(pos) == "UTC") {
    pos = text.size();
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool west = text[pos] == '-';
    ++pos;
    int offsetHours = 0, offsetMinutesPart = 0;
    if (!readDigits(text, pos, 2, offsetHours) || !expect(text, pos, ':') ||
        !readDigits(text, pos, 2, offsetMinutesPart)) {
      return "bad zone offset";
    }
    // Even unchecked, two digits for each part cap the offset at 99:99, which is 6039 minutes.
    if (!rules.anyOffset && (offsetHours > 23 || offsetMinutesPart > 59)) return "zone offset out of range";
    out.offsetMinutes = offsetHours * 60 + offsetMinutesPart;
    if (west) out.offsetMinutes = -out.offsetMinutes;
  } else {
    return "missing zone offset";
  }
  if (pos != text.size()) return "extra text after the time";
  return std::nullopt;
}

// Seconds since the epoch of the fields' whole seconds; days past the end of
// the month and a leap second carry over.
std::int64_t epochSeconds(const Fields& fields) {
  // Only the first of the month goes through the calendar type; the day is added as a plain count.
  // With loneDays, 2023-02-31 thus becomes 1 February plus 30 days, 3 March.
  const std::chrono::sys_days firstOfMonth{std::chrono::year{fields.year} /
                                           std::chrono::month{static_cast<unsigned>(fields.month)} / 1};
  const std::int64_t dayNumber = firstOfMonth.time_since_epoch().count() + fields.day - 1;
  // Local time runs ahead of UTC in the east, so the offset is subtracted: 12:00+01:00 is 11:00Z.
  return dayNumber * kSecondsPerDay + fields.hour * 3600 + fields.minute * 60 + fields.second -
         fields.offsetMinutes * 60;
}

}  // namespace

Result<std::string> formatRFC3339Nano(const OffsetTime& time) {
  const std::int64_t offsetMinutes = time.utcOffset.count();
  if (offsetMinutes <= -24 * 60 || offsetMinutes >= 24 * 60) {
    return fail("time offset outside of range [-23:59,+23:59]");
  }
  const std::int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.instant.time_since_epoch()).count();
  // Flooring keeps the fraction within 0-999999999 before 1970 too: -500000000 ns is second -1
  // plus 500000000.
  const std::int64_t utcSeconds = floorDiv(nanos, kNanosPerSecond);
  const std::int64_t fraction = nanos - utcSeconds * kNanosPerSecond;
  // The offset can move the time into another day or year, so the date, and the year check on it,
  // are taken from local seconds.
  const std::int64_t localSeconds = utcSeconds + offsetMinutes * 60;
  const std::int64_t dayNumber = floorDiv(localSeconds, kSecondsPerDay);
  const CivilDate date = civilDate(dayNumber);
  if (date.year < 0 || date.year > 9999) return fail("year outside of range [0,9999]");

  std::string out;
  appendDateTime(out, date, localSeconds - dayNumber * kSecondsPerDay);
  if (fraction != 0) {
    std::string digits;
    // Padding to nine digits keeps the leading zeros: 5000000 becomes "005000000" and, once
    // trimmed, "005". The trimming stops because the fraction is not zero.
    appendPadded(digits, fraction, 9);
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  if (offsetMinutes == 0) {
    out += 'Z';
  } else {
    out += offsetMinutes < 0 ? '-' : '+';
    // The sign is written separately, since -30 / 60 is 0 and would lose it; this offset reads
    // "-00:30".
    const std::int64_t magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    appendPadded(out, magnitude / 60, 2);
    out += ':';
    appendPadded(out, magnitude % 60, 2);
  }
  return out;
}

std::string formatRFC3339(std::chrono::sys_seconds time) {
  const std::int64_t seconds = time.time_since_epoch().count();
  const std::int64_t dayNumber = floorDiv(seconds, kSecondsPerDay);
  std::string out;
  appendDateTime(out, civilDate(dayNumber), seconds - dayNumber * kSecondsPerDay);
  out += 'Z';
  return out;
}

Result<OffsetTime> parseRFC3339(std::string_view text) {
  Fields fields;
  if (const auto reason = scan(text, Leniency{}, fields)) {
    return fail(format("parsing time %q as RFC 3339: %s", text, *reason));
  }
  const std::int64_t seconds = epochSeconds(fields);
  // The nanosecond clock spans about 1677-2262; stay one second inside it.
  const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond - 1;
  // Tested before the multiplication below, which could overflow otherwise; the second in reserve
  // leaves room for the fraction.
  if (seconds > limit || seconds < -limit) {
    return fail(
        format("parsing time %q as RFC 3339: outside the range of times this program can hold", text));
  }
  const auto sinceEpoch = std::chrono::nanoseconds{seconds * kNanosPerSecond + fields.nanos};
  return OffsetTime{system_clock::time_point{std::chrono::duration_cast<system_clock::duration>(sinceEpoch)},
                    std::chrono::minutes{fields.offsetMinutes}};
}

Result<system_clock::time_point> parseTimestamp(std::string_view text) {
  constexpr Leniency kServices{
      .anyCase = true, .utcSuffix = true, .leapSecond = true, .loneDays = true, .anyOffset = true};
  Fields fields;
  // The reason scan gives is dropped: each malformed text gets the same message.
  if (scan(text, kServices, fields)) return fail(format("invalid timestamp %q", text));
  // The fraction in `fields` is left out here, and the clamping is done by timeSinceEpoch.
  return timeSinceEpoch(std::chrono::seconds(epochSeconds(fields)));
}

system_clock::time_point timeSinceEpoch(std::chrono::milliseconds since) {
  // The limits are rounded inwards to whole milliseconds and compared in that unit, because
  // converting `since` to the clock's finer unit first could overflow.
  constexpr auto kLatest = std::chrono::floor<std::chrono::milliseconds>(system_clock::duration::max());
  constexpr auto kEarliest = std::chrono::ceil<std::chrono::milliseconds>(system_clock::duration::min());
  if (since >= kLatest) return system_clock::time_point::max();
  if (since <= kEarliest) return system_clock::time_point::min();
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since));
}

}  // namespace orvane::time_text
