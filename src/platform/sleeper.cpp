/*
 * Supplies one shared sleeper without state, built on the first call and kept until the process
 * ends.
 */
#include "platform/sleeper.hpp"

#include <thread>

namespace orvane {
namespace {

class ThreadSleeper : public Sleeper {
 public:
  void sleepFor(std::chrono::milliseconds duration) const override { std::this_thread::sleep_for(duration); }
};

}  // namespace

const Sleeper& realSleeper() {
  static const ThreadSleeper sleeper;
  return sleeper;
}

}  // namespace orvane
