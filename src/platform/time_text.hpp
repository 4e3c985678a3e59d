// Times as RFC 3339 text: with nanoseconds and a zone offset the way Go writes
// and reads time values in JSON ("2006-01-02T15:04:05.999999999Z07:00"), in
// UTC with whole seconds, and read leniently as web services write them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane::time_text {

// A point in time together with the UTC offset it was written in, so that a
// time read from text is written back with the same offset.
struct OffsetTime {
  std::chrono::system_clock::time_point instant;
  // East of UTC is positive; zero is written "Z".
  std::chrono::minutes utcOffset{0};
  bool operator==(const OffsetTime&) const = default;
};

// `time` as RFC 3339 text in its own offset, with the fraction of a second to
// nanosecond precision, trailing zeros dropped and no fraction when it is zero
// ("2024-03-01T12:34:56.5+01:00", "2024-03-01T11:34:56Z"). Fails when the year
// in that offset lies outside 0000-9999 or the offset is not under 24 hours.
Result<std::string> formatRFC3339Nano(const OffsetTime& time);

// `time` in UTC with whole seconds: "2006-01-02T15:04:05Z". Years are written
// with at least four digits, a sign before negative ones, as Go writes them,
// so this never fails.
std::string formatRFC3339(std::chrono::sys_seconds time);

// Parses strict RFC 3339 text: "YYYY-MM-DDTHH:MM:SS", an optional fraction of
// one or more digits (beyond nine cut off), then "Z" or "+hh:mm"/"-hh:mm".
// Fails with "parsing time %q as RFC 3339: REASON", also for a time outside
// what std::chrono::system_clock can hold.
Result<OffsetTime> parseRFC3339(std::string_view text);

// Parses a time as web services write it: RFC 3339 with whole seconds kept
// (a fraction is read and dropped), "T" and "Z" in either case, "UTC" for "Z",
// any two-digit offset, a leap second and day numbers past the month's end
// carried over as timegm does. A time beyond the clock's range is held at its
// limits. Fails with "invalid timestamp %q".
Result<std::chrono::system_clock::time_point> parseTimestamp(std::string_view text);

// The time `since` after the Unix epoch (before it when negative), held at
// the clock's limits when it lies beyond what the clock holds (a credential
// said to expire in the year 5000 is one that does not expire here).
std::chrono::system_clock::time_point timeSinceEpoch(std::chrono::milliseconds since);

}  // namespace orvane::time_text
