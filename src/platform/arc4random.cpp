// arc4random and arc4random_buf for the libraries linked in from their static
// archives. Debian 12's libevent was built against glibc 2.36 and calls them
// (its secure random generator); glibc has them only since 2.36, and the
// release programs must run with glibc 2.34. These are the kernel's random
// bytes (getrandom, glibc 2.25), as glibc's own are. Release builds make the
// linker take them from here (-Wl,--undefined, see CMakeLists.txt); other
// builds use glibc's.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Fills `buffer` from getrandom, else from /dev/urandom; like glibc's, never fails.
void fillRandom(unsigned char* buffer, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::getrandom(buffer, size, 0);
    if (n > 0) {
      buffer += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    while (size > 0) {
      const ssize_t got = ::read(fd, buffer, size);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) std::abort();
      buffer += got;
      size -= static_cast<std::size_t>(got);
    }
    ::close(fd);
  }
}

}  // namespace

extern "C" void arc4random_buf(void* buffer, std::size_t size) noexcept {
  fillRandom(static_cast<unsigned char*>(buffer), size);
}

extern "C" std::uint32_t arc4random() noexcept {
  std::uint32_t value = 0;
  fillRandom(reinterpret_cast<unsigned char*>(&value), sizeof value);
  return value;
}
