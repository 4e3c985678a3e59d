/*
 * Replaces a file by preparing its whole new content under a temporary name in the target's own
 * directory, then renaming it into place. PendingFile::create settles the target and its
 * permission bits, clears stale temporaries, then writes and flushes; commit does the rename, and
 * writeFile chains the two. A non-empty temp_ means the object still owns a file on disk:
 * committing, discarding or moving from it empties temp_, and the destructor then has nothing to
 * remove. The interrupt registration is held for the same span.
 */
#include "platform/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files.hpp"
#include "platform/format.hpp"
#include "platform/interrupt_cleanup.hpp"

namespace orvane::atomic_file {
namespace {

// The process's file-creation mask, read without changing it (umask() alone
// would set it, for a moment, for every thread); the temporary file's bits
// are set with fchmod, which the mask does not touch.
mode_t fileCreationMask() {
  if (auto status = files::readRegularFile("/proc/self/status", 64 * 1024)) {
    const auto at = status->find("\nUmask:");
    if (at != std::string::npos) {
      // The 7 skips "\nUmask:" itself; strtoul passes over the blank after it and reads octal, so
      // "0022" becomes 022.
      const unsigned long mask = std::strtoul(status->c_str() + at + 7, nullptr, 8);
      return static_cast<mode_t>(mask & 0777);
    }
  }
  // Reached when /proc gives no answer. umask() returns the old mask only by setting a new one, so
  // the second call puts the old one back.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// Bounds the walk in resolveSymlinks, so that links pointing at each other end in an error and not
// an endless loop.
constexpr int kMaxLinkHops = 40;

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result can be opened as a
// directory in each case.
std::string directoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// write() may take only part of the content, so the part taken is cut off the front and the loop
// goes on with the rest.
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

// Temporary files of `target` ("TARGET.tmp-" and six characters) that a
// writer killed outright (SIGKILL, a crash) left behind: they hold what was
// being written, tokens too. A rename takes milliseconds, so a temporary
// file this old belongs to no live writer.
constexpr auto kStaleTemporaryAge = std::chrono::minutes(10);

void removeStaleTemporaries(const std::string& dir, const std::string& target) {
  const auto slash = target.find_last_of('/');
  const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp-";
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  const auto now = std::chrono::system_clock::now();
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    // The six characters are those mkostemp puts in place of XXXXXX: for the target "config",
    // "config.tmp-a1B2c3" matches and "config.tmp-old" does not.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    struct stat info {};
    // The entry itself is examined, not what a link points to, and anything but a regular file is
    // left alone.
    if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
      continue;
    const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec));
    // The clean-up is best effort: a file that cannot be removed does not stop the new write.
    if (now - modified > kStaleTemporaryAge) ::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace

Result<std::string> resolveSymlinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat info {};
    // A failing lstat ends the walk as well, so a path that does not exist yet is returned and can
    // be created.
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    // A link's st_size is the length of its target, but some file systems report 0; 255 is then
    // the guess.
    std::vector<char> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
    const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
    if (n < 0) return fail(format("readlink %s: %s", current, std::strerror(errno)));
    std::string target(buffer.data(), static_cast<std::size_t>(n));
    // A relative target counts from the link's directory: "/a/b" pointing to "../c" becomes
    // "/a/../c".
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

  // With newFileMode 0666 and a mask of 022 this gives 0644.
  mode_t mode = options.newFileMode & ~fileCreationMask();
  struct stat existing {};
  if (options.existingMode == ExistingMode::keep && ::lstat(target.c_str(), &existing) == 0 &&
      S_ISREG(existing.st_mode)) {
    // Kept bits are not reduced by the mask, and 07777 carries the setuid, setgid and sticky bits
    // along with the permissions.
    mode = existing.st_mode & 07777;
  }

  removeStaleTemporaries(dir, target);
  std::string temp = target + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    // Saved first, because building the message may change errno.
    const int reason = errno;
    return fail(fileError(format("create temporary file in %s: %s", dir, std::strerror(reason)), reason));
  }
  // An interruption (Ctrl-C) removes the temporary file too.
  interrupt_cleanup::Registration registration(temp);
  // Shared way out for failures while fd is still open. Callers build the Error before the call,
  // so close and unlink cannot disturb the errno it describes.
  auto abandon = [&](Error err) -> Result<PendingFile> {
    ::close(fd);
    registration.release();
    ::unlink(temp.c_str());
    return fail(std::move(err));
  };
  // mkostemp creates 0600; give the file its final bits before any content goes in.
  if (::fchmod(fd, mode) != 0) return abandon(Error(format("chmod %s: %s", temp, std::strerror(errno))));
  if (auto written = writeAll(fd, content, temp); !written) return abandon(written.error());
  if (::fsync(fd) != 0) return abandon(Error(format("sync %s: %s", temp, std::strerror(errno))));
  // This failure does not go through abandon, which would close fd a second time; by then the
  // number could belong to a file opened by another thread.
  if (::close(fd) != 0) {
    const int reason = errno;
    registration.release();
    ::unlink(temp.c_str());
    return fail(format("close %s: %s", temp, std::strerror(reason)));
  }
  return PendingFile(std::move(temp), std::move(target), std::move(registration));
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      registration_(std::move(other.registration_)) {
  // A moved-from string need not be empty, so it is cleared here; otherwise the source's
  // destructor could unlink the file now owned by this object.
  other.temp_.clear();
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    // The file this object still holds is removed before its name is overwritten, or it would stay
    // on disk.
    discard();
    temp_ = std::move(other.temp_);
    target_ = std::move(other.target_);
    registration_ = std::move(other.registration_);
    other.temp_.clear();
  }
  return *this;
}

PendingFile::~PendingFile() {
  discard();
}

void PendingFile::discard() {
  // Makes discard harmless after a commit, a move or an earlier discard.
  if (temp_.empty()) return;
  registration_.release();
  ::unlink(temp_.c_str());
  temp_.clear();
}

Result<void> PendingFile::commit() {
  // Also the answer to a second commit, since the first one empties temp_.
  if (temp_.empty()) return fail(format("rename to %s: nothing to commit", target_));
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int saved = errno;
    // The message uses temp_, so it is built before discard clears it.
    Error err = fileError(format("rename %s to %s: %s", temp_, target_, std::strerror(saved)), saved);
    discard();
    return fail(std::move(err));
  }
  // After the rename the temporary name no longer exists; giving up the registration and the name
  // keeps later clean-up from touching that path.
  registration_.release();
  temp_.clear();
  // Make the rename itself durable.
  const int dirFd = ::open(directoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failing to open or flush the directory is not reported, because the target already has its new
  // content.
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
