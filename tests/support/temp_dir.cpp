/*
 * Creates a uniquely named directory, writes files below it and deletes the tree on destruction.
 */
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace orvane::testing {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary directory " << pattern;
    return;
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // An empty path means creation failed and there is nothing to remove.
  if (path_.empty()) return;
  // The error_code overload keeps a filesystem error from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view relative) const {
  return (path_ / relative).string();
}

std::string TempDir::write(std::string_view relative, std::string_view text) const {
  const fs::path target = path_ / relative;
  fs::create_directories(target.parent_path());
  // The temporary stream closes at the end of this statement, so the text is flushed before the
  // path is returned.
  std::ofstream(target, std::ios::binary) << text;
  return target.string();
}

}  // namespace orvane::testing
