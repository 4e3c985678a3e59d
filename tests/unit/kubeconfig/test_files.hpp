// Small helpers for tests that work on real files in a fresh directory.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace orvane::kubeconfig::testing {

// The temporary directory every test uses, by the name these tests know it.
using TempDir = orvane::testing::TempDir;

inline void writeText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::string& path) {
  return orvane::testing::readFile(path);
}

inline bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

inline unsigned permissions(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

}  // namespace orvane::kubeconfig::testing
