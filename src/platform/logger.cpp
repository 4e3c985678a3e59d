/*
 * Builds each message into a complete line, dated or plain, before one locked write, so threads
 * sharing a logger cannot interleave their lines.
 */
#include "platform/logger.hpp"

#include <ctime>
#include <iostream>

namespace orvane {

const Clock& systemClock() {
  struct SystemClock final : Clock {
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  };
  static const SystemClock clock;
  return clock;
}

void Logger::println(std::string_view text) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(clock_->now());
  std::tm local{};
  localtime_r(&seconds, &local);
  char prefix[32];
  // Twenty characters for a four-digit year, as in "2024/01/02 03:04:05 ", so 32 bytes suffice.
  const std::size_t length = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);

  std::string line(prefix, length);
  line.append(text);
  write(std::move(line));
}

void Logger::announceWait(std::string_view host) {
  {
    // Released before write(), which locks the same non-recursive mutex and would otherwise
    // deadlock.
    const std::lock_guard lock(mutex_);
    if (!announcedHosts_.emplace(host).second) return;
  }
  write(format("waiting for %s ...", host));
}

void Logger::write(std::string line) {
  // An empty line becomes a bare newline; back() is never called on it.
  if (line.empty() || line.back() != '\n') line += '\n';
  const std::lock_guard lock(mutex_);
  *out_ << line << std::flush;
}

Logger& processLogger() {
  static Logger logger(std::cerr, systemClock());
  return logger;
}

}  // namespace orvane
