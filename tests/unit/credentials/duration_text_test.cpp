/*
 * Checks that SecondsToHrsMinSecs writes a number of seconds as text and leaves out the parts that
 * are zero.
 */
#include "credentials/duration_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace orvane::credentials {
namespace {

TEST(SecondsToHrsMinSecs, WritesTheNonZeroParts) {
  struct Case {
    std::int32_t seconds;
    const char* want;
  };
  // Each written part carries the sign. The minimum is -2147483648 = -(596523 * 3600 + 14 * 60 +
  // 8), whose positive counterpart does not fit into 32 bits.
  const Case cases[] = {
      {3725, "1 hr(s) 2 min(s) 5 sec(s)"},
      {3600, "1 hr(s)"},
      {120, "2 min(s)"},
      {59, "59 sec(s)"},
      {0, ""},
      {3605, "1 hr(s) 5 sec(s)"},
      {-61, "-1 min(s) -1 sec(s)"},
      {-3600, "-1 hr(s)"},
      {std::numeric_limits<std::int32_t>::min(), "-596523 hr(s) -14 min(s) -8 sec(s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(SecondsToHrsMinSecs(c.seconds), c.want);
  }
}

}  // namespace
}  // namespace orvane::credentials
