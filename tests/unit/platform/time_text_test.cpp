/*
 * Checks the reading and writing of RFC 3339 times. parseRFC3339() is strict and keeps the offset
 * beside the instant, so formatRFC3339Nano() can write the same local time again. formatRFC3339()
 * writes UTC in whole seconds, and parseTimestamp() is a more lenient reader that gives only an
 * instant.
 */
#include "platform/time_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::time_text {
namespace {

using namespace std::chrono;

TEST(TimeTextTest, ParsingAndWritingKeepInstantFractionAndOffset) {
  struct Case {
    const char* text;
    const char* written;  // what the parsed time is written as
    // Whole seconds in UTC, with the offset already taken off. The fraction is held apart and
    // counts forward even before 1970: 23:59:59.75 on the last day of 1969 is -1 s + 750 ms.
    sys_seconds utc;
    nanoseconds fraction;
    minutes offset;
  };
  // Local midnight at +14:00 is 14 hours earlier in UTC, hence day - hours{14}; at -00:30 it is
  // half an hour later.
  const sys_days day = year{2024} / February / 29;
  const Case cases[] = {
      {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z", day + hours{23} + minutes{59} + seconds{59}, {}, {}},
      {"2024-02-29T00:00:00.000000001+14:00", "2024-02-29T00:00:00.000000001+14:00", day - hours{14},
       nanoseconds{1}, minutes{14 * 60}},
      {"2024-02-29T00:00:00.1234567899-00:30", "2024-02-29T00:00:00.123456789-00:30", day + minutes{30},
       nanoseconds{123456789}, minutes{-30}},
      {"2024-02-29T12:00:00.500+00:00", "2024-02-29T12:00:00.5Z", day + hours{12}, milliseconds{500}, {}},
      {"1969-12-31T23:59:59.75Z", "1969-12-31T23:59:59.75Z", sys_seconds{seconds{-1}}, milliseconds{750}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parseRFC3339(c.text);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->instant, system_clock::time_point{c.utc} + c.fraction);
    EXPECT_EQ(parsed->utcOffset, c.offset);
    // Writing normalizes the text: ".500" becomes ".5" and "+00:00" becomes "Z". A tenth digit is
    // cut, not rounded, so .1234567899 ends in 789.
    auto written = formatRFC3339Nano(*parsed);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, c.written);
  }
}

TEST(TimeTextTest, OnlyStrictRFC3339IsAccepted) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // Each text has one fault, so the reason names the check that caught it. 2023 has no 29
  // February, and second 60 is refused here although parseTimestamp() takes it.
  const Case cases[] = {
      {"2024-02-29t00:00:00Z", "not in the form 2006-01-02T15:04:05Z07:00"},
      {"2024-2-29T00:00:00Z", "not in the form 2006-01-02T15:04:05Z07:00"},
      {"2023-02-29T00:00:00Z", "day out of range"},
      {"2024-02-29T24:00:00Z", "time of day out of range"},
      {"2024-02-29T23:59:60Z", "time of day out of range"},
      {"2024-02-29T00:00:00.Z", "no digits after the decimal point"},
      {"2024-02-29T00:00:00", "missing zone offset"},
      {"2024-02-29T00:00:00+0100", "bad zone offset"},
      {"2024-02-29T00:00:00+24:00", "zone offset out of range"},
      {"2024-02-29T00:00:00Zjunk", "extra text after the time"},
      {"0001-01-01T00:00:00Z", "outside the range of times this program can hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parseRFC3339(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(),
              std::string("parsing time \"") + c.text + "\" as RFC 3339: " + c.reason);
  }
  // 24 hours is one minute past the largest offset that can be written, and formatting returns an
  // error for it.
  auto badOffset = formatRFC3339Nano({system_clock::time_point{}, hours{24}});
  ASSERT_FALSE(badOffset);
  EXPECT_EQ(badOffset.error().message(), "time offset outside of range [-23:59,+23:59]");
}

TEST(TimeTextTest, UtcWithWholeSecondsAndGoYearDigits) {
  struct Case {
    std::int64_t seconds;
    std::string want;
  };
  // A count of seconds reaches years that a clock of 64-bit nanoseconds can't hold. Years have at
  // least four digits: 10000 takes five, the second before year 1 falls in year 0000, and the year
  // before that is written -0001.
  const std::vector<Case> cases = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1767225599, "2025-12-31T23:59:59Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
      {-62135596801, "0000-12-31T23:59:59Z"},
      {-62198755200, "-0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(formatRFC3339(sys_seconds(seconds(c.seconds))), c.want);
  }
}

TEST(TimeTextTest, ServiceTimesAreReadWithLeeway) {
  struct Case {
    const char* text;
    std::int64_t seconds;  // since the epoch; 0 with `held` when held at a limit
    int held = 0;          // 1: at the latest time, -1: at the earliest
  };
  // The first six texts name the same second: 14:34:56+02:00 and 10:04:56-02:30 are both 12:34:56
  // UTC, and the fraction .999 is dropped. 31 February 2024 is two days past the 29th, so it
  // becomes 2 March.
  const Case cases[] = {
      {"2024-03-01T12:34:56Z", 1709296496},
      {"2024-03-01t12:34:56z", 1709296496},
      {"2024-03-01T12:34:56UTC", 1709296496},
      {"2024-03-01T12:34:56.999Z", 1709296496},
      {"2024-03-01T14:34:56+02:00", 1709296496},
      {"2024-03-01T10:04:56-02:30", 1709296496},
      {"2024-02-31T00:00:00Z", 1709337600},  // carried into March
      {"2024-03-01T23:59:60Z", 1709337600},  // a leap second carries into the next day
      {"5000-01-01T00:00:00Z", 0, 1},
      {"0001-01-01T00:00:00Z", 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parseTimestamp(c.text);
    ASSERT_TRUE(parsed) << parsed.error().message();
    // A time beyond the clock's range is no error here; it is held at the nearest limit.
    const auto want = c.held > 0   ? system_clock::time_point::max()
                      : c.held < 0 ? system_clock::time_point::min()
                                   : system_clock::time_point{seconds{c.seconds}};
    EXPECT_EQ(*parsed, want);
  }
  // Where the leeway ends: day 31 passes in a shorter month but 32 does not, and second 60 passes
  // but 61 does not. A zone is still required, its offset needs the colon, and a trailing space is
  // refused.
  for (const char* text : {"2024-03-01 12:34:56Z", "2024-13-01T00:00:00Z", "2024-03-32T00:00:00Z",
                           "2024-03-01T12:34:61Z", "2024-03-01T12:34:56", "2024-03-01T12:34:56+0200",
                           "2024-03-01T12:34:56.Z", "2024-03-01T12:34:56Z "}) {
    SCOPED_TRACE(text);
    auto parsed = parseTimestamp(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), std::string("invalid timestamp \"") + text + "\"");
  }
}

}  // namespace
}  // namespace orvane::time_text
