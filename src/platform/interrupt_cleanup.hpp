// Files to remove when the process is interrupted. A process stopped by
// SIGINT (Ctrl-C, also when it reaches kubectl's child), SIGTERM or SIGHUP
// removes the lock files it holds and its temporary files (they hold tokens)
// before it ends with the same signal, so that no later writer waits on them.
//
// The registry is a fixed table that the handler reads without locks or
// allocation: registering and releasing are safe from any thread, and the
// handler uses only async-signal-safe calls (unlink, signal, raise).
#pragma once

#include <string>

namespace orvane::interrupt_cleanup {

// Installs the handler for SIGINT, SIGTERM and SIGHUP unless the signal is
// ignored (as a program started with nohup has it). Idempotent.
void install();

// A registered path; unregisters when destroyed or released.
class Registration {
 public:
  Registration() = default;
  // Registers `path`. When the table is full or the path too long, nothing is
  // registered (the path then stays behind on an interruption, as before).
  explicit Registration(const std::string& path);
  Registration(Registration&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { release(); }

  // Unregisters now; call it before removing the file yourself, so that the
  // handler never removes a file that another process has created since.
  void release();

 private:
  int slot_ = -1;
};

}  // namespace orvane::interrupt_cleanup
