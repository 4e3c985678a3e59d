// A small read-only file system compiled into the program. Files are stored
// gzip-compressed and decompressed while they are read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.hpp"

namespace orvane::embedded {

using TimePoint = std::chrono::system_clock::time_point;

// What Stat and Readdir report about an entry.
struct FileInfo {
  std::string name;
  std::int64_t size = 0;   // uncompressed size of a file, 0 for a directory
  std::uint32_t mode = 0;  // permission bits: 0444 for files, 0755 for directories
  TimePoint modTime;
  bool isDir = false;
};

struct DirInfo {
  std::string name;
  TimePoint modTime;
  std::vector<FileInfo> entries;

  FileInfo info() const { return FileInfo{name, 0, 0755, modTime, true}; }
};

struct CompressedFileInfo {
  std::string name;
  TimePoint modTime;
  std::span<const unsigned char> compressedContent;  // gzip bytes, static data
  std::int64_t uncompressedSize = 0;

  FileInfo info() const { return FileInfo{name, uncompressedSize, 0444, modTime, false}; }
};

enum class Whence { start = 0, current = 1, end = 2 };

// An open entry. Read returns the number of bytes read, or ErrEOF() when no
// byte is left.
class File {
 public:
  virtual ~File() = default;
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
  virtual Result<std::int64_t> seek(std::int64_t offset, int whence) = 0;
  // Up to n entries (all remaining when n <= 0).
  virtual Result<std::vector<FileInfo>> readdir(int n) = 0;
  virtual Result<FileInfo> stat() const = 0;
  virtual Result<void> close() = 0;
};

// An open directory: Readdir walks its entries from `pos`.
class Dir : public File {
 public:
  explicit Dir(const DirInfo& info) : info_(info) {}
  Result<std::size_t> read(std::span<char> buffer) override;
  // Only a seek to offset 0 from the start (a rewind) is supported.
  Result<std::int64_t> seek(std::int64_t offset, int whence) override;
  Result<std::vector<FileInfo>> readdir(int n) override;
  Result<FileInfo> stat() const override { return info_.info(); }
  Result<void> close() override { return ok(); }

 private:
  const DirInfo& info_;
  std::size_t pos_ = 0;
};

class GzipReader;

// An open compressed file. Seeking only moves the logical position; reading
// decompresses up to it, restarting the decompressor when it moved backwards.
class CompressedFile : public File {
 public:
  explicit CompressedFile(const CompressedFileInfo& info);
  ~CompressedFile() override;
  Result<std::size_t> read(std::span<char> buffer) override;
  Result<std::int64_t> seek(std::int64_t offset, int whence) override;
  Result<std::vector<FileInfo>> readdir(int n) override;
  Result<FileInfo> stat() const override { return info_.info(); }
  Result<void> close() override;
  std::span<const unsigned char> GzipBytes() const { return info_.compressedContent; }

 private:
  const CompressedFileInfo& info_;
  std::unique_ptr<GzipReader> gr_;
  std::int64_t grPos_ = 0;
  std::int64_t seekPos_ = 0;
};

class FS {
 public:
  using Entry = std::variant<DirInfo, CompressedFileInfo>;

  explicit FS(std::map<std::string, Entry> entries) : entries_(std::move(entries)) {}

  // Opens `name`, taken as absolute and cleaned lexically. A missing entry is
  // "open PATH: file does not exist" (wrapping ErrNotExist()).
  Result<std::unique_ptr<File>> open(std::string_view name) const;

 private:
  std::map<std::string, Entry> entries_;
};

// Reads a whole file of the embedded file system.
Result<std::string> ReadFile(const FS& fs, std::string_view name);

}  // namespace orvane::embedded
