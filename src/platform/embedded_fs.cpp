/*
 * Serves files kept as gzip bytes in a map keyed by path. FS::open cleans the name, looks it up
 * and returns a Dir or a CompressedFile; both hold a reference to the map's entry, so the FS must
 * outlive them. In a CompressedFile, seek changes only the wanted position seekPos_, and the next
 * read brings the decompressor's position grPos_ there before it delivers bytes. GzipReader wraps
 * the zlib stream, which can only run forwards or start over.
 */
#include "platform/embedded_fs.hpp"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "platform/format.hpp"

namespace orvane::embedded {

// A gzip decompressor over static bytes.
class GzipReader {
 public:
  explicit GzipReader(std::span<const unsigned char> data) : data_(data) {}
  ~GzipReader() { end(); }
  // A copy would share zlib's internal state, and both destructors would then free it.
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // (Re)starts decompression from the first byte.
  Result<void> reset() {
    // Frees the state of an earlier run before the stream is zeroed; otherwise its memory would
    // leak.
    end();
    stream_ = z_stream{};
    stream_.next_in = const_cast<Bytef*>(data_.data());  // zlib does not write input
    stream_.avail_in = static_cast<uInt>(data_.size());
    // 15 is zlib's largest window; adding 16 makes it expect a gzip wrapper instead of a zlib one.
    if (inflateInit2(&stream_, 15 + 16) != Z_OK) return fail("gzip: invalid header");
    open_ = true;
    finished_ = false;
    return ok();
  }

  // Up to buffer.size() decompressed bytes; ErrEOF() once the stream has ended.
  Result<std::size_t> read(std::span<char> buffer) {
    if (!open_) return fail("gzip: reader is closed");
    if (finished_) return fail(ErrEOF());
    // Without room for output inflate cannot progress and would report Z_BUF_ERROR, so an empty
    // buffer is answered here.
    if (buffer.empty()) return std::size_t{0};
    stream_.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream_.avail_out = static_cast<uInt>(buffer.size());
    const int rc = inflate(&stream_, Z_NO_FLUSH);
    // avail_out counts down as inflate writes: a 4096-byte buffer with 1000 left over received
    // 3096 bytes.
    const std::size_t produced = buffer.size() - stream_.avail_out;
    // The last bytes often arrive together with the end of the stream. They are returned as a
    // success, and the next call reports ErrEOF().
    if (rc == Z_STREAM_END) {
      finished_ = true;
      if (produced == 0) return fail(ErrEOF());
    } else if (rc != Z_OK) {
      // No progress and no input left means that the gzip data stops before its end marker.
      if (rc == Z_BUF_ERROR && stream_.avail_in == 0) return fail("unexpected EOF");
      return fail(format("gzip: %s", stream_.msg != nullptr ? stream_.msg : "invalid data"));
    }
    return produced;
  }

  // The open_ flag lets close and the destructor both call this while inflateEnd runs once.
  void end() {
    if (open_) inflateEnd(&stream_);
    open_ = false;
  }

 private:
  std::span<const unsigned char> data_;
  z_stream stream_{};
  bool open_ = false;
  bool finished_ = false;
};

namespace {

[[noreturn]] void programmingError(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// Lexical cleaning of an absolute slash-separated path: repeated separators,
// "." and ".." are resolved; ".." never climbs above the root.
std::string cleanAbsolute(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  // The bound is inclusive because pos ends at size + 1; a trailing slash just gives one more
  // empty part, which is dropped. "/a/./b/../c" pushes a and b, pops b and pushes c: "/a/c".
  while (pos <= name.size()) {
    std::size_t next = name.find('/', pos);
    if (next == std::string_view::npos) next = name.size();
    const std::string_view part = name.substr(pos, next - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = next + 1;
  }
  std::string out;
  for (const auto part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

Result<std::size_t> Dir::read(std::span<char>) {
  return fail(format("cannot Read from directory %s", info_.name));
}

Result<std::int64_t> Dir::seek(std::int64_t offset, int whence) {
  if (offset == 0 && whence == static_cast<int>(Whence::start)) {
    pos_ = 0;
    return 0;
  }
  return fail(format("unsupported Seek in directory %s", info_.name));
}

Result<std::vector<FileInfo>> Dir::readdir(int n) {
  const auto& entries = info_.entries;
  // With five entries, readdir(2) gives 2, 2 and 1, then ErrEOF(). With n <= 0 an exhausted
  // directory gives an empty list instead.
  if (pos_ >= entries.size() && n > 0) return fail(ErrEOF());
  std::size_t count = entries.size() - pos_;
  if (n > 0 && static_cast<std::size_t>(n) < count) count = static_cast<std::size_t>(n);
  std::vector<FileInfo> out(entries.begin() + static_cast<std::ptrdiff_t>(pos_),
                            entries.begin() + static_cast<std::ptrdiff_t>(pos_ + count));
  pos_ += count;
  return out;
}

CompressedFile::CompressedFile(const CompressedFileInfo& info)
    : info_(info), gr_(std::make_unique<GzipReader>(info.compressedContent)) {
  if (auto started = gr_->reset(); !started) {
    programmingError("unexpected error reading own gzip compressed bytes: " + started.error().message());
  }
}

CompressedFile::~CompressedFile() = default;

Result<std::size_t> CompressedFile::read(std::span<char> buffer) {
  // With grPos_ at 5000 and seekPos_ at 100, the stream restarts at 0 and the loop below discards
  // 100 bytes.
  if (seekPos_ < grPos_) {
    // The reader moved backwards: decompress again from the start.
    TRY(gr_->reset());
    grPos_ = 0;
  }
  if (grPos_ < seekPos_) {
    char discard[4096];
    while (grPos_ < seekPos_) {
      // Skips in pieces of at most 4096 bytes: a gap of 10000 asks for 4096, 4096 and then 1808 if
      // each piece is filled. When the target lies past the end, gr_ runs out and its ErrEOF() is
      // returned from here.
      const auto want = std::min<std::int64_t>(seekPos_ - grPos_, sizeof discard);
      TRY_ASSIGN(const std::size_t skipped,
                 gr_->read(std::span<char>(discard, static_cast<std::size_t>(want))));
      grPos_ += static_cast<std::int64_t>(skipped);
    }
  }
  auto count = gr_->read(buffer);
  if (count) {
    grPos_ += static_cast<std::int64_t>(*count);
    seekPos_ = grPos_;
  }
  return count;
}

// No data is touched here, so the cost of a jump falls on the next read. From the end, offset -10
// in a file of 1000 bytes gives 990. An unknown whence aborts the process rather than returning an
// error.
Result<std::int64_t> CompressedFile::seek(std::int64_t offset, int whence) {
  switch (whence) {
    case static_cast<int>(Whence::start): seekPos_ = offset; break;
    case static_cast<int>(Whence::current): seekPos_ += offset; break;
    case static_cast<int>(Whence::end): seekPos_ = info_.uncompressedSize + offset; break;
    default: programmingError(format("invalid whence value: %v", whence));
  }
  return seekPos_;
}

Result<std::vector<FileInfo>> CompressedFile::readdir(int) {
  return fail(format("cannot Readdir from file %s", info_.name));
}

Result<void> CompressedFile::close() {
  gr_->end();
  return ok();
}

Result<std::unique_ptr<File>> FS::open(std::string_view name) const {
  // The added slash makes "a/b" and "/a/b" name the same entry, since cleaning drops the doubled
  // one. The map's keys must already have this cleaned form to be found.
  std::string absolute(1, '/');
  absolute.append(name);
  const std::string path = cleanAbsolute(absolute);
  const auto found = entries_.find(path);
  if (found == entries_.end()) return fail(errorf("open %s: %w", path, ErrNotExist()));
  if (const auto* dir = std::get_if<DirInfo>(&found->second)) return std::make_unique<Dir>(*dir);
  return std::make_unique<CompressedFile>(std::get<CompressedFileInfo>(found->second));
}

Result<std::string> ReadFile(const FS& fs, std::string_view name) {
  auto opened = fs.open(name);
  if (!opened) return fail(errorf("failed to open file: %v", opened.error()));
  File& file = **opened;
  auto info = file.stat();
  if (!info) {
    (void)file.close();
    return fail(errorf("failed to stat file: %v", info.error()));
  }
  // The string takes its length from the recorded uncompressedSize and a single read fills it, so
  // that number must match the decompressed content.
  std::string buffer(static_cast<std::size_t>(info->size), '\0');
  auto count = file.read(buffer);
  if (!count && !isError(count.error(), ErrEOF())) {
    (void)file.close();
    return fail(errorf("failed to read file: %v", count.error()));
  }
  (void)file.close();
  return buffer;
}

}  // namespace orvane::embedded
