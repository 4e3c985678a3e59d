#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/format.hpp"

namespace orvane::file_lock {
namespace {

// mkdir -p with 0755 for the directories above `path`.
Result<void> makeParentDirectories(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return ok();
  const std::string dir = path.substr(0, slash);
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) return ok();
  TRY(makeParentDirectories(dir));
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    const int reason = errno;
    return fail(fileError(format("mkdir %s: %s", dir, std::strerror(reason)), reason));
  }
  return ok();
}

// The first line of this program's lock files; kubectl's are empty.
constexpr std::string_view kOwnerLine = "kubectl-orvane lock\n";

// Removes the lock file at `lockPath` when a process of this program left it
// behind: the file starts with kOwnerLine, nobody holds its advisory lock, and
// it is older than LockFile::kStaleAfter (unless `takeOver` is atOnce). True
// when the caller should try to create the lock file again at once (removed,
// or gone in the meantime).
bool removeAbandoned(const std::string& lockPath, LockWait::TakeOver takeOver) {
  const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT;
  const auto giveUp = [fd](bool retry) {
    ::close(fd);
    return retry;
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return giveUp(false);
  char head[kOwnerLine.size()] = {};
  if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
      std::string_view(head, sizeof head) != kOwnerLine) {
    return giveUp(false);
  }
  const auto age = std::chrono::system_clock::now() -
                   std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec));
  if (takeOver == LockWait::TakeOver::whenStale && age < LockFile::kStaleAfter) return giveUp(false);
  // Held by a live owner. (Lock files appear already locked; the age above
  // covers those of earlier releases, made in three steps.)
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return giveUp(false);
  // Under the advisory lock, make sure the name still means this file: another
  // process may have removed it and created a new one meanwhile.
  struct stat current {};
  if (::stat(lockPath.c_str(), &current) != 0 || current.st_dev != info.st_dev ||
      current.st_ino != info.st_ino) {
    return giveUp(true);
  }
  ::unlink(lockPath.c_str());
  return giveUp(true);
}

// Called once a lock file is complete but not yet in place (tests only).
void (*beforePublishHook)() = nullptr;

// Writes all of `text` to `fd`; false on failure.
bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Readies an open, nameless or not yet published lock file: the advisory lock
// first, then the owner line. False (errno set) when the line cannot be written.
bool prepareLockFile(int fd) {
  ::flock(fd, LOCK_EX | LOCK_NB);
  if (writeAll(fd, kOwnerLine)) return true;
  const int reason = errno == 0 ? EIO : errno;
  ::close(fd);
  errno = reason;
  return false;
}

// Gives the lock file `fd` (prepared, nameless) the name `lockPath`; link
// fails with EEXIST when the name is taken, as an exclusive create does.
// The descriptor is closed on failure. -1 with errno ENOENT when /proc is not
// there to name the descriptor by.
int publishNameless(int fd, const std::string& lockPath) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, lockPath.c_str(), AT_SYMLINK_FOLLOW) == 0) return fd;
  const int reason = errno;
  ::close(fd);
  errno = reason;
  return -1;
}

// The same with a named temporary file beside the lock file, for file systems
// without nameless files: link, then the temporary name goes.
int createThroughTemporaryName(const std::string& lockPath) {
  static std::atomic<unsigned> counter{0};
  const std::string temporary =
      format("%s.%d.%d.tmp", lockPath, static_cast<int>(::getpid()), static_cast<int>(counter++));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  interrupt_cleanup::Registration registration(temporary);
  if (!prepareLockFile(fd)) {
    const int reason = errno;
    ::unlink(temporary.c_str());
    errno = reason;
    return -1;
  }
  if (beforePublishHook) beforePublishHook();
  const int linked = ::link(temporary.c_str(), lockPath.c_str());
  const int reason = errno;
  registration.release();
  ::unlink(temporary.c_str());
  if (linked == 0) return fd;
  ::close(fd);
  errno = reason;
  return -1;
}

// Creates the lock file `lockPath` with its owner line already in it and its
// advisory lock held, so that no moment exists at which the name shows an
// empty or unlocked file of ours: the file is made without a name (or under a
// temporary one) and linked into place. The open descriptor, or -1 with errno
// EEXIST when the lock file exists, or another errno.
int createWithOwnerLine(const std::string& lockPath) {
  const std::string directory = lockPath.substr(0, lockPath.find_last_of('/') + 1);
  const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL)
      return createThroughTemporaryName(lockPath);
    return -1;
  }
  if (!prepareLockFile(fd)) return -1;
  if (beforePublishHook) beforePublishHook();
  const int published = publishNameless(fd, lockPath);
  if (published < 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
    return createThroughTemporaryName(lockPath);
  }
  return published;
}

}  // namespace

void setBeforePublishHookForTesting(void (*hook)()) {
  beforePublishHook = hook;
}

Result<LockFile> LockFile::acquire(const std::string& lockPath, LockWait wait) {
  TRY(makeParentDirectories(lockPath));
  const auto deadline = std::chrono::steady_clock::now() + wait.timeout;
  auto pause = std::max(wait.firstPause, std::chrono::milliseconds(1));
  for (;;) {
    const int fd = createWithOwnerLine(lockPath);
    if (fd >= 0) {
      interrupt_cleanup::Registration registration(lockPath);
      return LockFile(lockPath, fd, std::move(registration));
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) {
      const int reason = errno;
      return fail(
          fileError(format("unable to create lock file %s: %s", lockPath, std::strerror(reason)), reason));
    }
    if (removeAbandoned(lockPath, wait.takeOver)) continue;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return fail(
          format("timed out waiting for the lock file %s, which another process holds; if no other "
                 "process is changing the file, the lock file was left behind by a process that "
                 "crashed: remove it",
                 lockPath));
    }
    // Another process holds the lock for the moment of one file rewrite: back
    // off briefly and try again.
    std::this_thread::sleep_for(std::min({pause, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     deadline - now + std::chrono::milliseconds(1))}));
    pause = std::min(pause * 2, LockWait::kMaxPause);
  }
}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    registration_ = std::move(other.registration_);
    other.path_.clear();
    other.fd_ = -1;
  }
  return *this;
}

void LockFile::release() {
  if (path_.empty()) return;
  // Unregistered first: an interruption from here on must not remove a lock
  // file that another process may have created under the same name.
  registration_.release();
  ::unlink(path_.c_str());
  path_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<AdvisoryLock> AdvisoryLock::open(const std::string& path) {
  TRY(makeParentDirectories(path));
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(format("open %s: %s", path, std::strerror(errno)));
  return AdvisoryLock(path, fd);
}

AdvisoryLock& AdvisoryLock::operator=(AdvisoryLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

AdvisoryLock::~AdvisoryLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<bool> AdvisoryLock::tryLock(int operation) {
  if (fd_ < 0) return fail(format("lock %s: file is not open", path_));
  for (;;) {
    if (::flock(fd_, operation | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return fail(format("lock %s: %s", path_, std::strerror(errno)));
  }
}

Result<bool> AdvisoryLock::tryLockShared() {
  return tryLock(LOCK_SH);
}

Result<bool> AdvisoryLock::tryLockExclusive() {
  return tryLock(LOCK_EX);
}

Result<void> AdvisoryLock::lockExclusive() {
  if (fd_ < 0) return fail(format("lock %s: file is not open", path_));
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(format("lock %s: %s", path_, std::strerror(errno)));
  }
  return ok();
}

Result<void> AdvisoryLock::unlock() {
  if (fd_ < 0) return fail(format("unlock %s: file is not open", path_));
  if (::flock(fd_, LOCK_UN) != 0) return fail(format("unlock %s: %s", path_, std::strerror(errno)));
  return ok();
}

}  // namespace orvane::file_lock
