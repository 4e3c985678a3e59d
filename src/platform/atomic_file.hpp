// Replacing a file's content all at once: readers see either the old content
// or the new one, never a part of it, even if the writer dies half way.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane::atomic_file {

struct WriteOptions {
  // Permission bits of a file that did not exist before (an existing file keeps its own).
  mode_t newFileMode = 0600;
  // Permission bits of directories created on the way to the file.
  mode_t directoryMode = 0755;
};

// The file that `path` finally names: symbolic links are followed (relative
// link targets taken from the link's directory), also when the final target
// does not exist yet. A path that is no link comes back unchanged. Fails on a
// link loop.
Result<std::string> resolveSymlinks(const std::string& path);

// Writes `content` to the file `path` names: a temporary file in the target's
// directory is written, flushed to disk and renamed over the target, so the
// target is never half written. A symbolic link is followed and stays a link;
// an existing file keeps its permission bits; missing directories are created.
// On failure the target is unchanged and the temporary file removed.
Result<void> writeFile(const std::string& path, std::string_view content, WriteOptions options = {});

}  // namespace orvane::atomic_file
