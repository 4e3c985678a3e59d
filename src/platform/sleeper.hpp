// Waiting for a while, behind an interface so tests need not wait.
#pragma once

#include <chrono>

namespace orvane {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Returns after `duration`. A signal that ends the process (Ctrl-C) ends it
  // during the wait as at any other time.
  virtual void sleepFor(std::chrono::milliseconds duration) const = 0;
};

// Sleeps the calling thread.
const Sleeper& realSleeper();

}  // namespace orvane
