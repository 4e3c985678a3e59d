#include "platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/format.hpp"

namespace orvane::files {

Result<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Go's wording for a missing file; the distinguished cause either way.
    const int reason = errno;
    return fail(fileError(
        format("open %s: %s", path, reason == ENOENT ? "no such file or directory" : std::strerror(reason)),
        reason));
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      return fail(format("read %s: %s", path, std::strerror(saved)));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

std::optional<std::string> getEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::string> homeDir() {
  auto home = getEnv("HOME");
  if (!home || home->empty()) return fail("$HOME is not defined");
  return *home;
}

}  // namespace orvane::files
