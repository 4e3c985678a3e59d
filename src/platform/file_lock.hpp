// Locks between processes on the same machine.
//
// LockFile is the lock-file protocol kubectl uses for kubeconfig files: a file
// named after the protected file with ".lock" appended, created exclusively and
// removed on release. Whoever manages to create it holds the lock. Lock files
// of this program also carry a line naming it and an advisory lock held for as
// long as they are owned, so that one left by a process that was killed can be
// told from a live one; both are in place before the file gets its name, so a
// kill at any moment leaves either no lock file or one that can be taken over.
//
// AdvisoryLock is a flock(2) lock on an open file, with non-blocking shared and
// exclusive attempts and a blocking exclusive wait, for files that only this
// program guards.
#pragma once

#include <chrono>
#include <string>

#include "platform/error.hpp"
#include "platform/interrupt_cleanup.hpp"

namespace orvane::file_lock {

// How long to keep trying for a lock file that another process holds.
struct LockWait {
  // Zero: one attempt only.
  std::chrono::milliseconds timeout{0};
  // When a lock file of this program that nobody holds may be taken over.
  // `atOnce` is for a caller that holds its turn in the writers' queue of the
  // file: every writer that queues makes its lock file already locked, so one
  // without a holder is one whose holder is gone.
  enum class TakeOver { whenStale, atOnce } takeOver = TakeOver::whenStale;
  // The first pause between attempts; it doubles up to kMaxPause.
  std::chrono::milliseconds firstPause{1};
  static constexpr std::chrono::milliseconds kMaxPause{50};
};

// A held lock file; the destructor removes it, and so does an interruption
// (see interrupt_cleanup).
class LockFile {
 public:
  // A lock file of this program that nobody holds and that is older than this
  // was left by a process that died without removing it.
  static constexpr std::chrono::seconds kStaleAfter{5};

  // Creates `lockPath` exclusively (mode 0600) with its owner line, creating missing parent
  // directories with 0755, retrying while it exists until `wait.timeout` runs
  // out. A lock file that a process of this program left behind when it was
  // killed (no advisory lock on it, older than kStaleAfter) is removed and
  // taken (at once with TakeOver::atOnce); one held by a live process, or one
  // of kubectl's (empty), never is.
  // When the wait runs out, the error names the lock file and tells the user
  // that a lock file left behind by a crashed process must be removed by hand.
  static Result<LockFile> acquire(const std::string& lockPath, LockWait wait);

  // The lock file of `path` in kubectl's protocol: `path` + ".lock".
  static std::string lockPathFor(const std::string& path) { return path + ".lock"; }

  LockFile(LockFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(other.fd_), registration_(std::move(other.registration_)) {
    other.path_.clear();
    other.fd_ = -1;
  }
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() { release(); }

  const std::string& path() const { return path_; }
  // Removes the lock file now (idempotent).
  void release();

 private:
  LockFile(std::string path, int fd, interrupt_cleanup::Registration registration)
      : path_(std::move(path)), fd_(fd), registration_(std::move(registration)) {}
  std::string path_;
  // Open on the lock file, with the advisory lock that says it is owned.
  int fd_ = -1;
  interrupt_cleanup::Registration registration_;
};

// An advisory flock(2) lock on a file, which is created (0600) when missing.
// The lock goes with the open descriptor: closing releases it.
class AdvisoryLock {
 public:
  // Opens (creating when missing) the file to lock; nothing is locked yet.
  static Result<AdvisoryLock> open(const std::string& path);

  AdvisoryLock(AdvisoryLock&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
    other.fd_ = -1;
  }
  AdvisoryLock& operator=(AdvisoryLock&& other) noexcept;
  AdvisoryLock(const AdvisoryLock&) = delete;
  AdvisoryLock& operator=(const AdvisoryLock&) = delete;
  ~AdvisoryLock();

  // One non-blocking attempt at a shared lock: true when taken, false when
  // another descriptor holds an exclusive lock, an error on other failures.
  Result<bool> tryLockShared();
  // One non-blocking attempt at an exclusive lock: true when taken, false when
  // another descriptor holds any lock.
  Result<bool> tryLockExclusive();
  // Waits for an exclusive lock for as long as another descriptor holds one:
  // waiters queue in the kernel, which hands the lock to one of them the
  // moment it is released (also by the death of its holder).
  Result<void> lockExclusive();
  // Releases whatever lock this descriptor holds.
  Result<void> unlock();

  const std::string& path() const { return path_; }

 private:
  AdvisoryLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  Result<bool> tryLock(int operation);
  std::string path_;
  int fd_ = -1;
};

// Makes LockFile::acquire call `hook` once a new lock file is complete but has
// no name yet (nullptr: no call). For test programs that stop a writer there.
void setBeforePublishHookForTesting(void (*hook)());

}  // namespace orvane::file_lock
