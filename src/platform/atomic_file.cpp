#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files.hpp"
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

Result<PendingFile> PendingFile::create(const std::string& path, std::string_view content,
                                        WriteOptions options) {
  std::string target = path;
  if (options.symlinks == Symlinks::follow) {
    TRY_ASSIGN(target, resolveSymlinks(path));
  }
  const std::string dir = directoryOf(target);
  TRY(files::makeDirectories(dir, options.directoryMode));

  mode_t mode = options.newFileMode;
  struct stat existing {};
  if (options.existingMode == ExistingMode::keep && ::lstat(target.c_str(), &existing) == 0 &&
      S_ISREG(existing.st_mode)) {
    mode = existing.st_mode & 07777;
  }

  std::string temp = target + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    const int reason = errno;
    return fail(fileError(format("create temporary file in %s: %s", dir, std::strerror(reason)), reason));
  }
  auto abandon = [&](Error err) -> Result<PendingFile> {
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
  return PendingFile(std::move(temp), std::move(target));
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : temp_(std::move(other.temp_)), target_(std::move(other.target_)) {
  other.temp_.clear();
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    discard();
    temp_ = std::move(other.temp_);
    target_ = std::move(other.target_);
    other.temp_.clear();
  }
  return *this;
}

PendingFile::~PendingFile() {
  discard();
}

void PendingFile::discard() {
  if (temp_.empty()) return;
  ::unlink(temp_.c_str());
  temp_.clear();
}

Result<void> PendingFile::commit() {
  if (temp_.empty()) return fail(format("rename to %s: nothing to commit", target_));
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int saved = errno;
    Error err = fileError(format("rename %s to %s: %s", temp_, target_, std::strerror(saved)), saved);
    discard();
    return fail(std::move(err));
  }
  temp_.clear();
  // Make the rename itself durable.
  const int dirFd = ::open(directoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return ok();
}

Result<void> writeFile(const std::string& path, std::string_view content, WriteOptions options) {
  TRY_ASSIGN(PendingFile pending, PendingFile::create(path, content, options));
  return pending.commit();
}

}  // namespace orvane::atomic_file
