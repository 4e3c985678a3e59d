// The process logger: progress lines and non-fatal failures go to standard
// error, each prefixed with the local date and time as "YYYY/MM/DD HH:MM:SS ".
//
// It also carries what the person at the terminal asked to see on standard
// error: a verbosity (`-v N`; lines of a level above it are left out) and,
// for commands a person sits and waits for, a line when a fetch is slow.
#pragma once

#include <atomic>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/format.hpp"

namespace orvane {

// Verbosity levels, as kubectl's `-v` counts them.
// Each step: where a configuration came from, every HTTP request with its
// status and duration, which files were written.
inline constexpr int kLogSteps = 1;
// Also the request and answer header fields (secrets shown as REDACTED).
inline constexpr int kLogHeaders = 4;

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

  // The verbosity: 0 (the default) writes no verbose line. Set once, after
  // the command line is read.
  void setVerbosity(int level) { verbosity_.store(level, std::memory_order_relaxed); }
  int verbosity() const { return verbosity_.load(std::memory_order_relaxed); }
  bool enabled(int level) const { return verbosity() >= level; }

  // Writes the line when the verbosity is at least `level`. The arguments are
  // formatted only then. Never pass a token, code, password or secret.
  template <class... Args>
  void verbosef(int level, std::string_view fmt, const Args&... args) {
    if (enabled(level)) println(format(fmt, args...));
  }

  // Whether a fetch that keeps the person waiting is announced ("waiting for
  // HOST ..."): on for login, off for the token command kubectl runs.
  void setAnnounceWaits(bool announce) { announceWaits_.store(announce, std::memory_order_relaxed); }
  bool announcesWaits() const { return announceWaits_.load(std::memory_order_relaxed); }
  // Says "waiting for HOST ..." (as it is, without the time: words for the
  // person at the terminal rather than a log entry) the first time a wait for
  // `host` is announced; once is enough to know what they wait for.
  void announceWait(std::string_view host);

 private:
  void write(std::string line);

  std::ostream* out_;
  const Clock* clock_;
  std::mutex mutex_;
  std::atomic<int> verbosity_{0};
  std::atomic<bool> announceWaits_{false};
  std::set<std::string, std::less<>> announcedHosts_;  // under mutex_
};

// The logger of this process: standard error and the system clock.
Logger& processLogger();

}  // namespace orvane
