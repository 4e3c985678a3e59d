// A read-modify-write of the kubeconfig files in effect, safe against other
// processes: kubectl's lock files are held for every file in effect from the
// read to the write, and each file is replaced atomically.
//
//   TRY_ASSIGN(auto update, ConfigUpdate::lock(options));
//   TRY_ASSIGN(Config config, update.load());
//   config.put(EntryKind::user, "alice", body);
//   TRY(update.commit(config));
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "kubeconfig/config.hpp"
#include "kubeconfig/kubeconfig_file.hpp"
#include "kubeconfig/path_options.hpp"
#include "platform/error.hpp"
#include "platform/file_lock.hpp"

namespace orvane::kubeconfig {

class ConfigUpdate {
 public:
  // How long to wait for a lock file that another process holds. kubectl
  // itself gives up at once, and holds its locks only for one rewrite; the
  // wait is long enough for many writers queued behind each other on a busy
  // machine, and short enough to report a lock file left by a crash.
  static constexpr std::chrono::milliseconds kDefaultLockWait{30'000};

  // Takes the lock file of every file in effect under `options`, in sorted
  // order as kubectl does, waiting up to `lockWait` for each. Before each
  // lock file, a writer of this program queues for the file behind the others
  // (an advisory lock in "locks" under this program's cache directory,
  // handed on by the kernel), so that only kubectl and lock files left by a
  // killed writer are ever waited for by polling; without a usable cache
  // directory, the lock files alone serve. Fails when there is no file in effect (no HOME, no
  // KUBECONFIG, no explicit file), or when a lock file stays held; then
  // nothing is left locked.
  static Result<ConfigUpdate> lock(const PathOptions& options,
                                   std::chrono::milliseconds lockWait = kDefaultLockWait);

  // Reads and checks the files in effect without merging them: what a login
  // checks before it starts a browser. A load() after it parses nothing again.
  Result<void> readFiles();

  // Reads and merges the files in effect (see loadConfig).
  Result<Config> load();

  // Writes what changed between the loaded configuration and `changed`: each
  // changed entry goes back to the file that holds it, new entries and a new
  // current context to PathOptions::defaultFilename() (an unset one is cleared
  // in every file that names the one loaded); removed entries leave
  // every file that holds them. Paths inside written entries are made
  // relative to the receiving file. Files with nothing to change are not
  // touched. Needs a successful load().
  Result<void> commit(const Config& changed);

  // Removes the lock files and leaves the queue (also done by the destructor).
  void unlock() {
    locks_.clear();
    queue_.clear();
  }

 private:
  explicit ConfigUpdate(PathOptions options) : options_(std::move(options)) {}

  PathOptions options_;
  // Declared before locks_: the lock files go before the queue is left.
  std::vector<file_lock::AdvisoryLock> queue_;
  std::vector<file_lock::LockFile> locks_;
  std::vector<KubeconfigFile> files_;
  Config loaded_;
  bool isLoaded_ = false;
  // Whether files_ changed since loaded_ was merged from them.
  bool loadedIsStale_ = false;
};

}  // namespace orvane::kubeconfig
