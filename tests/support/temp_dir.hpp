// A fresh directory under the system's temporary directory for one test,
// removed with everything in it when the value goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::testing {

class TempDir {
 public:
  // Makes "<temporary directory>/<prefix>-XXXXXX"; a failure is recorded as a
  // test failure and leaves path() empty.
  explicit TempDir(std::string_view prefix = "orvane-test");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  // The path of `relative` under the directory, as text.
  std::string file(std::string_view relative) const;
  // Writes `text` to `relative` under the directory (making its folders) and
  // returns its path.
  std::string write(std::string_view relative, std::string_view text) const;

 private:
  std::filesystem::path path_;
};

}  // namespace orvane::testing
