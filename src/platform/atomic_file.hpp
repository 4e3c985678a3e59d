// Replacing a file's content all at once: readers see either the old content
// or the new one, never a part of it, even if the writer dies half way.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/error.hpp"
#include "platform/interrupt_cleanup.hpp"

namespace orvane::atomic_file {

// What happens to a symbolic link at the path written: it is followed and the
// file it names is replaced (the link stays), or the link itself is replaced.
enum class Symlinks { follow, replace };
// Whether a file that exists keeps its permission bits or gets newFileMode.
enum class ExistingMode { keep, reset };

struct WriteOptions {
  // Permission bits of a file that did not exist before, less those of the
  // process's file-creation mask, as for any file the program creates (an
  // existing file keeps its own).
  mode_t newFileMode = 0600;
  // Permission bits of directories created on the way to the file.
  mode_t directoryMode = 0755;
  Symlinks symlinks = Symlinks::follow;
  ExistingMode existingMode = ExistingMode::keep;
};

// The first half of an atomic write: the new content in a temporary file of
// its own beside the target (created exclusively with mode 0600, then given
// its final permission bits, written and flushed to disk). commit() renames it
// over the target; dropped uncommitted, the temporary file is removed, and so
// it is when the process is interrupted (see interrupt_cleanup). Temporary
// files of the same target older than ten minutes, left by writers that were
// killed, are removed on the way.
class PendingFile {
 public:
  // Resolves the target as `options` say, creates missing directories and
  // writes the temporary file. On failure nothing is left behind.
  static Result<PendingFile> create(const std::string& path, std::string_view content,
                                    WriteOptions options = {});

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // Renames the temporary file over the target and flushes the directory.
  // On failure the target is unchanged and the temporary file removed.
  Result<void> commit();

 private:
  PendingFile(std::string temp, std::string target, interrupt_cleanup::Registration registration)
      : temp_(std::move(temp)), target_(std::move(target)), registration_(std::move(registration)) {}
  void discard();
  std::string temp_;
  std::string target_;
  interrupt_cleanup::Registration registration_;
};

// The file that `path` finally names: symbolic links are followed (relative
// link targets taken from the link's directory), also when the final target
// does not exist yet. A path that is no link comes back unchanged. Fails on a
// link loop.
Result<std::string> resolveSymlinks(const std::string& path);

// Writes `content` to the file `path` names: a temporary file in the target's
// directory is written, flushed to disk and renamed over the target, so the
// target is never half written (PendingFile::create, then commit). By default
// a symbolic link is followed and stays a link and an existing file keeps its
// permission bits; missing directories are created. On failure the target is
// unchanged and the temporary file removed.
Result<void> writeFile(const std::string& path, std::string_view content, WriteOptions options = {});

}  // namespace orvane::atomic_file
