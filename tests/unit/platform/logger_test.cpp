#include "platform/logger.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace orvane {
namespace {

TEST(Logger, PrefixesLocalTimeAndEndsLines) {
  // Pin the zone so the expected local time is known.
  const char* saved = std::getenv("TZ");
  const std::string savedValue = saved != nullptr ? saved : "";
  setenv("TZ", "UTC", 1);
  tzset();

  std::ostringstream out;
  FixedClock clock(std::chrono::sys_days{std::chrono::year{2026} / 3 / 7} + std::chrono::hours{9} +
                   std::chrono::minutes{5} + std::chrono::seconds{2});
  Logger logger(out, clock);
  logger.printf("Started webserver on localhost:%s.", "8000");
  logger.println("already ends\n");
  EXPECT_EQ(out.str(),
            "2026/03/07 09:05:02 Started webserver on localhost:8000.\n"
            "2026/03/07 09:05:02 already ends\n");

  if (saved != nullptr) {
    setenv("TZ", savedValue.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace orvane
