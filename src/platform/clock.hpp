// The time source, behind an interface so tests can fix the time.
#pragma once

#include <chrono>

namespace orvane {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// The real wall clock.
const Clock& systemClock();

// A clock that stays where it is set; for tests.
class FixedClock : public Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point at) : at_(at) {}
  std::chrono::system_clock::time_point now() const override { return at_; }
  void set(std::chrono::system_clock::time_point at) { at_ = at; }
  void advance(std::chrono::system_clock::duration by) { at_ += by; }

 private:
  std::chrono::system_clock::time_point at_;
};

}  // namespace orvane
