/*
 * Wraps the system calls for reading files, making directories and reading the environment, so
 * that a failure comes back as a Result whose text names the operation and the path. Both
 * whole-file readers get a descriptor from one helper and hand it to one read loop, which owns it
 * from then on and closes it on each way out. The bounded reader checks type and size in between,
 * on the open descriptor and not the path, so the checks apply to the very file that is read.
 * errno is saved before cleanup or formatting can overwrite it.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/format.hpp"

namespace orvane::files {

namespace {

// The system's reason for `errorNumber`, with Go's wording for a missing file.
std::string reasonText(int errorNumber) {
  return errorNumber == ENOENT ? "no such file or directory" : std::strerror(errorNumber);
}

// The caller owns the returned descriptor and must close it. The error carries the errno value
// beside its text, so callers can tell a missing file from other failures.
Result<int> openForReading(const std::string& path, int extraFlags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extraFlags);
  if (fd < 0) {
    const int reason = errno;
    return fail(fileError(format("open %s: %s", path, reasonText(reason)), reason));
  }
  return fd;
}

// Reads `fd` to its end and closes it; more than `maxBytes` (a file that grew
// after it was measured, or one that reports no size) fails.
Result<std::string> readAndClose(int fd, const std::string& path, std::optional<std::size_t> maxBytes) {
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal arrived before any data was read; nothing is lost by reading again.
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      return fail(format("read %s: %s", path, std::strerror(saved)));
    }
    content.append(buffer, static_cast<std::size_t>(n));
    // Checked after each chunk, so `content` exceeds the limit by at most one buffer (65536 bytes)
    // before the read is given up.
    if (maxBytes && content.size() > *maxBytes) {
      ::close(fd);
      return fail(format("read %s: file is larger than %d bytes", path, *maxBytes));
    }
  }
  ::close(fd);
  return content;
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  TRY_ASSIGN(const int fd, openForReading(path, 0));
  return readAndClose(fd, path, std::nullopt);
}

Result<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever.
  TRY_ASSIGN(const int fd, openForReading(path, O_NONBLOCK));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int reason = errno;
    ::close(fd);
    return fail(fileError(format("stat %s: %s", path, reasonText(reason)), reason));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail(format("read %s: not a regular file", path));
  }
  if (static_cast<std::size_t>(info.st_size) > maxBytes) {
    ::close(fd);
    return fail(format("read %s: file is larger than %d bytes", path, maxBytes));
  }
  return readAndClose(fd, path, maxBytes);
}

Result<struct stat> statPath(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int reason = errno;
    return fail(fileError(format("stat %s: %s", path, reasonText(reason)), reason));
  }
  return info;
}

Result<void> makeDirectories(const std::string& dir, mode_t mode) {
  if (dir.empty()) return ok();
  struct stat info {};
  // A failed stat of any kind goes on to mkdir, whose own error is then the one reported.
  if (::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return ok();
    return fail(fileError(format("mkdir %s: not a directory", dir), ENOTDIR));
  }
  const auto slash = dir.find_last_of('/');
  // Parents come first: "/a/b/c" recurses into "/a/b" and then "/a", whose only slash is at
  // position 0, which ends the recursion.
  if (slash != std::string::npos && slash != 0) TRY(makeDirectories(dir.substr(0, slash), mode));
  if (::mkdir(dir.c_str(), mode) != 0) {
    const int reason = errno;
    // Another process may have made it in the meantime.
    if (reason == EEXIST && ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return ok();
    return fail(fileError(format("mkdir %s: %s", dir, reasonText(reason)), reason));
  }
  return ok();
}

// The value is copied, so later changes to the environment don't affect it. A variable set to
// nothing gives an empty string, not nullopt.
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
