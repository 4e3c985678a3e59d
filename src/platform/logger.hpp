// The process logger: progress lines and non-fatal failures go to standard
// error, each prefixed with the local date and time as "YYYY/MM/DD HH:MM:SS ".
#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/format.hpp"

namespace orvane {

class Logger {
 public:
  Logger(std::ostream& out, const Clock& clock) : out_(&out), clock_(&clock) {}

  // Writes one line (a newline is added unless the text ends with one).
  // Safe to call from several threads.
  void println(std::string_view text);

  // Formats with the program's message verbs (see format.hpp) and writes the line.
  template <class... Args>
  void printf(std::string_view fmt, const Args&... args) {
    println(format(fmt, args...));
  }

 private:
  std::ostream* out_;
  const Clock* clock_;
  std::mutex mutex_;
};

// The logger of this process: standard error and the system clock.
Logger& processLogger();

}  // namespace orvane
