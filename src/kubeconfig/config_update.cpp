#include "kubeconfig/config_update.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "kubeconfig/local_paths.hpp"
#include "platform/cache_directory.hpp"
#include "platform/files.hpp"
#include "platform/format.hpp"

namespace orvane::kubeconfig {
namespace {

// The directory of the writers' queues: "locks" in this program's cache
// directory; empty when there is none.
std::string queueDirectory() {
  const auto cache = files::programCacheDirectory(
      [](std::string_view name) { return files::getEnv(std::string(name).c_str()); });
  return cache ? *cache + "/locks" : std::string();
}

// The place of this process in the queue of this program's writers of `file`,
// once it is its turn; nothing when there is no queue to join (no directory
// for it, or one that cannot be made or opened: the lock file alone serves).
std::optional<file_lock::AdvisoryLock> queueFor(const std::string& directory, const std::string& file) {
  if (directory.empty()) return std::nullopt;
  const auto absolute = absolutePath(file);
  if (!absolute || !files::makeDirectories(directory, 0700)) return std::nullopt;
  auto queue =
      file_lock::AdvisoryLock::open(directory + "/kubeconfig-" + files::nameHash(*absolute) + ".lock");
  if (!queue || !queue->lockExclusive()) return std::nullopt;
  return std::move(*queue);
}

}  // namespace

Result<ConfigUpdate> ConfigUpdate::lock(const PathOptions& options, std::chrono::milliseconds lockWait) {
  auto files = options.loadingPrecedence();
  if (files.empty()) return fail("no kubeconfig file to use: neither KUBECONFIG nor $HOME is defined");
  // Always include the file that receives new entries (it is among the files
  // in effect, but say so rather than rely on it).
  files.push_back(options.defaultFilename());
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());

  ConfigUpdate update(options);
  const std::string queue = queueDirectory();
  for (const auto& file : files) {
    file_lock::LockWait wait{lockWait};
    if (auto turn = queueFor(queue, file)) {
      update.queue_.push_back(std::move(*turn));
      wait.takeOver = file_lock::LockWait::TakeOver::atOnce;
    }
    TRY_ASSIGN(auto held, file_lock::LockFile::acquire(file_lock::LockFile::lockPathFor(file), wait));
    update.locks_.push_back(std::move(held));
  }
  return update;
}

Result<void> ConfigUpdate::readFiles() {
  files_.clear();
  isLoaded_ = false;
  TRY_ASSIGN(files_, kubeconfig::readFiles(options_));
  return ok();
}

Result<Config> ConfigUpdate::load() {
  TRY(readFiles());
  TRY_ASSIGN(loaded_, mergeFiles(files_));
  isLoaded_ = true;
  loadedIsStale_ = false;
  return loaded_;
}

Result<void> ConfigUpdate::commit(const Config& changed) {
  if (!isLoaded_) return fail("kubeconfig update written before it was read");
  if (loadedIsStale_) {
    TRY_ASSIGN(loaded_, mergeFiles(files_));
    loadedIsStale_ = false;
  }
  const std::string defaultFile = options_.defaultFilename();
  std::set<std::size_t> dirty;
  auto fileIndex = [&](const std::string& path) -> std::size_t {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (files_[i].path() == path) return i;
    }
    // The default file is always among the files in effect; keep going anyway.
    files_.push_back(*KubeconfigFile::parse(path, ""));
    return files_.size() - 1;
  };

  for (const EntryKind kind : {EntryKind::cluster, EntryKind::user, EntryKind::context}) {
    const auto& before = loaded_.entries(kind);
    for (const auto& [name, entry] : changed.entries(kind)) {
      auto old = before.find(name);
      if (old != before.end() && old->second.body == entry.body) continue;
      const std::string& destination =
          old != before.end() ? old->second.origin : (entry.origin.empty() ? defaultFile : entry.origin);
      const std::size_t index = fileIndex(destination);
      TRY_ASSIGN(const std::string absolute, absolutePath(destination));
      nlohmann::json body = entry.body;
      if (kind == EntryKind::cluster) TRY(relativizeClusterPaths(body, directoryOf(absolute)));
      if (kind == EntryKind::user) TRY(relativizeUserPaths(body, directoryOf(absolute)));
      files_[index].putEntry(kind, name, std::move(body));
      dirty.insert(index);
    }
    for (const auto& [name, entry] : before) {
      if (changed.entries(kind).contains(name)) continue;
      for (std::size_t i = 0; i < files_.size(); ++i) {
        if (files_[i].removeEntry(kind, name)) dirty.insert(i);
      }
    }
  }
  if (changed.currentContext.empty() && !loaded_.currentContext.empty()) {
    // Unset: cleared in every file that names the context that was current;
    // a file that names another one keeps it.
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (files_[i].currentContext() != loaded_.currentContext) continue;
      files_[i].setCurrentContext("");
      dirty.insert(i);
    }
  } else if (changed.currentContext != loaded_.currentContext) {
    const std::size_t index = fileIndex(defaultFile);
    files_[index].setCurrentContext(changed.currentContext);
    dirty.insert(index);
  }

  // What was loaded is merged again from the files only when another commit
  // needs it.
  loadedIsStale_ = !dirty.empty();
  for (const std::size_t index : dirty) {
    TRY(files_[index].write());
  }
  return ok();
}

}  // namespace orvane::kubeconfig
