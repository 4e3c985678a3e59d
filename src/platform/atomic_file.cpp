#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/format.hpp"

namespace orvane::atomic_file {
namespace {

constexpr int kMaxLinkHops = 40;

std::string directoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<void> makeDirectories(const std::string& dir, mode_t mode) {
  struct stat info {};
  if (dir.empty() || ::stat(dir.c_str(), &info) == 0) return ok();
  const std::string parent = directoryOf(dir);
  if (parent != dir) TRY(makeDirectories(parent, mode));
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
    const int reason = errno;
    return fail(fileError(format("mkdir %s: %s", dir, std::strerror(reason)), reason));
  }
  return ok();
}

Result<void> writeAll(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(format("write %s: %s", path, std::strerror(errno)));
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

}  // namespace

Result<std::string> resolveSymlinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::vector<char> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
    const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
    if (n < 0) return fail(format("readlink %s: %s", current, std::strerror(errno)));
    std::string target(buffer.data(), static_cast<std::size_t>(n));
    if (!target.empty() && target.front() != '/') target = directoryOf(current) + "/" + target;
    current = std::move(target);
  }
  return fail(format("resolve %s: too many levels of symbolic links", path));
}

Result<void> writeFile(const std::string& path, std::string_view content, WriteOptions options) {
  TRY_ASSIGN(const std::string target, resolveSymlinks(path));
  const std::string dir = directoryOf(target);
  TRY(makeDirectories(dir, options.directoryMode));

  mode_t mode = options.newFileMode;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

  std::string temp = target + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    const int reason = errno;
    return fail(fileError(format("create temporary file in %s: %s", dir, std::strerror(reason)), reason));
  }
  auto abandon = [&](Error err) -> Result<void> {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::move(err));
  };
  // mkostemp creates 0600; give the file its final bits before any content goes in.
  if (::fchmod(fd, mode) != 0) return abandon(Error(format("chmod %s: %s", temp, std::strerror(errno))));
  if (auto written = writeAll(fd, content, temp); !written) return abandon(written.error());
  if (::fsync(fd) != 0) return abandon(Error(format("sync %s: %s", temp, std::strerror(errno))));
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return fail(format("close %s: %s", temp, std::strerror(errno)));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    return fail(fileError(format("rename %s to %s: %s", temp, target, std::strerror(saved)), saved));
  }
  // Make the rename itself durable.
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return ok();
}

}  // namespace orvane::atomic_file
