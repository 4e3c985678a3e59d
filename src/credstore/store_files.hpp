// The file handling both stores share: paths under the home directory, the
// store directory, the permission check before reading and the lock-file name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>

#include "credstore/local_cred_store.hpp"
#include "platform/error.hpp"

namespace orvane::credstore {

// A store file larger than this is not read: the files hold a handful of
// tokens, and a huge one is damaged or not ours.
inline constexpr std::size_t kMaxStoreFileBytes = 16 * 1024 * 1024;

// home/directory/fileName. Fails with "unable to obtain user home directory: %w".
Result<std::string> storeFilePath(const StoreEnvironment& environment, const std::string& directory,
                                  const std::string& fileName);

// The store file's path when the file exists: "absolute" even for a relative
// HOME. A missing file fails with the stat error (wrapping ErrNotExist()).
Result<std::string> existingStoreFilePath(const StoreEnvironment& environment, const std::string& directory,
                                          const std::string& fileName);

// Creates home/directory and its parents with mode 0755 when missing. Fails
// with "unable to get credstore directory: %w" around the reason.
Result<void> makeStoreDirectory(const StoreEnvironment& environment, const std::string& directory);

// Fails unless `path` exists with permission bits exactly 0600:
// "unable to get credstore file info: %w" or
// "invalid permissions of credstore file: -rw-r--r--".
Result<void> checkStoreFile(const std::string& path);

// The permission bits of `mode` in the ten-character form "-rw-------".
std::string permissionText(mode_t mode);

// Deletes the store file at `path`; a file already gone is success. Fails with
// "remove PATH: REASON".
Result<void> removeStoreFile(const std::string& path);

// What both stores share: where the file is and how to find it.
class JSONFileStore : public LocalCredStore {
 public:
  Result<std::string> FilePath() const override;

  // The directory relative to the home directory, and the file name in it.
  std::string Directory;
  std::string FileName;

 protected:
  JSONFileStore(std::string directory, std::string fileName, StoreEnvironment environment)
      : Directory(std::move(directory)),
        FileName(std::move(fileName)),
        environment_(std::move(environment)) {}
  // home/Directory/FileName, whether or not the file exists.
  Result<std::string> storePath() const { return storeFilePath(environment_, Directory, FileName); }

  StoreEnvironment environment_;
};

// The lock file of a store file: its name with the extension (from the last
// dot of the name on) replaced by ".lock"; a name without a dot gets ".lock".
std::string lockFilePath(const std::string& storeFilePath);

}  // namespace orvane::credstore
