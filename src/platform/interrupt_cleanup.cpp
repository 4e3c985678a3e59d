#include "platform/interrupt_cleanup.hpp"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace orvane::interrupt_cleanup {
namespace {

constexpr int kSlots = 64;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A slot is free (0), being filled or emptied (1), or holds a path (2).
struct Slot {
  std::atomic<int> state{0};
  char path[PATH_MAX] = {};
};

std::array<Slot, kSlots>& slots() {
  static std::array<Slot, kSlots> table;
  return table;
}

// Internal linkage: a program that links this code may have a handler of
// the same name.
void onInterrupt(int signal) {
  for (Slot& slot : slots()) {
    if (slot.state.load() == 2) ::unlink(slot.path);
  }
  // End as the signal would have ended the process.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

void install() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    slots();  // built before any handler can run
    for (const int signal : kSignals) {
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = &onInterrupt;
      sigemptyset(&action.sa_mask);
      for (const int other : kSignals) sigaddset(&action.sa_mask, other);
      ::sigaction(signal, &action, nullptr);
    }
  });
}

Registration::Registration(const std::string& path) {
  if (path.empty() || path.size() >= PATH_MAX) return;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = slots()[static_cast<std::size_t>(i)];
    int expected = 0;
    if (!slot.state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(2);
    slot_ = i;
    return;
  }
}

Registration& Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

void Registration::release() {
  if (slot_ < 0) return;
  slots()[static_cast<std::size_t>(slot_)].state.store(0);
  slot_ = -1;
}

}  // namespace orvane::interrupt_cleanup
