/*
 * Builds the paths of the store files and does the file-system work on them: creating the
 * directory, checking the mode, removing the file and naming its lock file. Paths start from the
 * home directory that the StoreEnvironment supplies, which is asked for again on each call, so a
 * changed answer takes effect at once. Failures come back as error values with the failed step in
 * front.
 */
#include "credstore/store_files.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/format.hpp"

namespace orvane::credstore {
namespace {

// `base` and `part` joined with one slash; an empty part adds nothing.
std::string joinPath(std::string base, const std::string& part) {
  if (part.empty()) return base;
  // Without a base the part is returned unchanged, so it stays relative if it was relative.
  if (base.empty()) return part;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // Slashes on both sides of the joint are dropped: "/home/u/" and "/.qen/vessctl" give
  // "/home/u/.qen/vessctl".
  std::size_t skip = 0;
  while (skip < part.size() && part[skip] == '/') ++skip;
  // The root keeps its only slash in the loop above, so "/" and "a" give "/a" and not "//a".
  if (base != "/") base += '/';
  return base + part.substr(skip);
}

Result<std::string> homeDirectory(const StoreEnvironment& environment) {
  auto home = environment.homeDirectory();
  if (!home) return fail(errorf("unable to obtain user home directory: %w", home.error()));
  return *home;
}

}  // namespace

Result<std::string> storeFilePath(const StoreEnvironment& environment, const std::string& directory,
                                  const std::string& fileName) {
  TRY_ASSIGN(const std::string home, homeDirectory(environment));
  return joinPath(joinPath(home, directory), fileName);
}

Result<std::string> existingStoreFilePath(const StoreEnvironment& environment, const std::string& directory,
                                          const std::string& fileName) {
  TRY_ASSIGN(std::string path, storeFilePath(environment, directory, fileName));
  // The path is relative only when the home directory is; it is then taken from the current
  // working directory.
  if (!path.starts_with('/')) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      return fail(format("unable to make %s absolute: %s", path, std::strerror(errno)));
    }
    path = joinPath(cwd, path);
  }
  // The result of the stat is dropped; the call is there so that a missing file becomes an error.
  TRY(files::statPath(path));
  return path;
}

Result<void> makeStoreDirectory(const StoreEnvironment& environment, const std::string& directory) {
  auto made = [&]() -> Result<void> {
    TRY_ASSIGN(const std::string home, homeDirectory(environment));
    const std::string path = joinPath(home, directory);
    // Absence is the one stat error let through, because makeDirectories is about to create the
    // path.
    if (auto info = files::statPath(path); !info && !isError(info.error(), ErrNotExist())) {
      return fail(errorf("unable to get credstore info: %v", info.error()));
    }
    if (auto created = files::makeDirectories(path, 0755); !created) {
      return fail(errorf("unable to create credstore directory: %w", created.error()));
    }
    return ok();
  }();
  if (!made) return fail(errorf("unable to get credstore directory: %w", made.error()));
  return ok();
}

Result<void> checkStoreFile(const std::string& path) {
  auto info = files::statPath(path);
  if (!info) return fail(errorf("unable to get credstore file info: %w", info.error()));
  // The mask drops the file type and the set-id and sticky bits. The match must be exact, so the
  // stricter 0400 fails too.
  const mode_t permissions = info->st_mode & 0777;
  if (permissions != 0600) {
    return fail(format("invalid permissions of credstore file: %v", permissionText(permissions)));
  }
  return ok();
}

std::string permissionText(mode_t mode) {
  std::string text = "-";
  const char* letters = "rwxrwxrwx";
  // Bit 8 takes letters[0] and bit 0 takes letters[8], so 0640 gives "-rw-r-----". The leading
  // dash is fixed and does not reflect the file type.
  for (int bit = 8; bit >= 0; --bit) text += (mode & (1u << bit)) != 0 ? letters[8 - bit] : '-';
  return text;
}

Result<void> removeStoreFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    // errno is saved first because the calls that build the message may change it.
    const int reason = errno;
    return fail(fileError(format("remove %s: %s", path, std::strerror(reason)), reason));
  }
  return ok();
}

Result<std::string> JSONFileStore::FilePath() const {
  return existingStoreFilePath(environment_, Directory, FileName);
}

std::string lockFilePath(const std::string& storeFilePath) {
  const auto slash = storeFilePath.find_last_of('/');
  const auto dot = storeFilePath.find_last_of('.');
  std::string stem = storeFilePath;
  // The extension is cut only when the last dot follows the last slash: "/h/.qen/a.json" gives
  // "/h/.qen/a.lock", while "/h/.qen/a" keeps its directory's dot and gives "/h/.qen/a.lock" as
  // well. Files that differ only in extension therefore share a lock file.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.resize(dot);
  return format("%s.lock", stem);
}

}  // namespace orvane::credstore
