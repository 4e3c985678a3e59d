/*
 * Checks a logger's exact output against an in-memory stream and a fixed clock, so that time
 * prefixes, line ends, verbosity levels and wait announcements can be compared as plain text.
 */
#include "platform/logger.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace orvane {
namespace {

TEST(Logger, PrefixesLocalTimeAndEndsLines) {
  // Pin the zone so the expected local time is known.
  const char* saved = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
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

  // An unset TZ differs from an empty one, so it is removed again, not set to "".
  if (saved != nullptr) {
    setenv("TZ", savedValue.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(Logger, VerboseLinesByLevelAndEachWaitOnce) {
  struct Case {
    int verbosity;
    std::string want;  // the lines after the time prefix, waits as they are
  };
  // Each case expects both waits anew, so hosts announced by one logger must not silence the next;
  // the second "a:1" within a case prints nothing.
  const std::vector<Case> cases = {
      {0, "waiting for a:1 ...\nwaiting for b ...\n"},
      {1, "steps\nwaiting for a:1 ...\nwaiting for b ...\n"},
      {4, "steps\nheaders\nwaiting for a:1 ...\nwaiting for b ...\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verbosity);
    std::ostringstream out;
    const FixedClock clock(std::chrono::sys_seconds{});
    Logger logger(out, clock);
    logger.setVerbosity(c.verbosity);
    logger.verbosef(kLogSteps, "%s", "steps");
    logger.verbosef(kLogHeaders, "%s", "headers");
    for (const char* host : {"a:1", "b", "a:1"}) logger.announceWait(host);
    // The first slash of a prefix follows its four-digit year, so the 20-character prefix starts
    // at - 4. This works only while no message or host contains a slash.
    std::string text = out.str();
    // The time prefix ("YYYY/MM/DD HH:MM:SS ") of the log lines, not of the waits.
    for (auto at = text.find('/'); at != std::string::npos; at = text.find('/')) text.erase(at - 4, 20);
    EXPECT_EQ(text, c.want);
  }
}

}  // namespace
}  // namespace orvane
