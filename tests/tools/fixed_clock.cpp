// Preloaded (LD_PRELOAD) into a program under test: the wall clock reads the
// Unix time in FIXED_CLOCK_SECONDS, so that two programs that sign "now" sign
// at the same second. Every other clock, and the wall clock without the
// variable, is the real one.
#include <dlfcn.h>
#include <sys/time.h>

#include <cstdlib>
#include <ctime>

namespace {

bool fixedSeconds(time_t& seconds) {
  const char* text = std::getenv("FIXED_CLOCK_SECONDS");
  if (text == nullptr || *text == '\0') return false;
  seconds = static_cast<time_t>(std::strtoll(text, nullptr, 10));
  return true;
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* now) {
  time_t seconds = 0;
  if ((clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE) && fixedSeconds(seconds)) {
    now->tv_sec = seconds;
    now->tv_nsec = 0;
    return 0;
  }
  using Real = int (*)(clockid_t, struct timespec*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "clock_gettime"));
  return real(clock, now);
}

extern "C" int gettimeofday(struct timeval* now, void* zone) {
  time_t seconds = 0;
  if (fixedSeconds(seconds)) {
    now->tv_sec = seconds;
    now->tv_usec = 0;
    return 0;
  }
  using Real = int (*)(struct timeval*, void*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "gettimeofday"));
  return real(now, zone);
}

extern "C" time_t time(time_t* out) {
  time_t seconds = 0;
  if (!fixedSeconds(seconds)) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    seconds = now.tv_sec;
  }
  if (out != nullptr) *out = seconds;
  return seconds;
}
