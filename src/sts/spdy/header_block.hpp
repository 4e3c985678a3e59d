// SPDY/3 header blocks: the name/value list of SYN_STREAM, SYN_REPLY and
// HEADERS frames, compressed with zlib primed with the SPDY/3 dictionary. Each
// direction of a session keeps one zlib stream for its whole life, so one
// compressor (or decompressor) must see every header block of its direction in
// order.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace orvane::sts::spdy {

// Header fields in order. Names are lower case on the wire; a value holding
// several values separates them with NUL bytes.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of `name` (compared ignoring case), or "" when absent.
std::string headerValue(const HeaderList& headers, std::string_view name);

// Largest header block accepted after decompression; more is a protocol error.
inline constexpr std::size_t kMaxHeaderBlockBytes = 256 * 1024;

// Compresses header blocks for one direction of a session.
class HeaderCompressor {
 public:
  HeaderCompressor();
  ~HeaderCompressor();
  HeaderCompressor(const HeaderCompressor&) = delete;
  HeaderCompressor& operator=(const HeaderCompressor&) = delete;

  // The compressed block of `headers` (names lower-cased), sync-flushed so the
  // peer can decode it at once. Fails only when zlib fails.
  Result<std::string> compress(const HeaderList& headers);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Decompresses the header blocks of one direction of a session.
class HeaderDecompressor {
 public:
  HeaderDecompressor();
  ~HeaderDecompressor();
  HeaderDecompressor(const HeaderDecompressor&) = delete;
  HeaderDecompressor& operator=(const HeaderDecompressor&) = delete;

  // The fields of one compressed block. Fails on corrupt compression, a block
  // larger than kMaxHeaderBlockBytes, or a malformed name/value list (lengths
  // past the end, an empty or repeated name, bytes left over). After a failure
  // the stream state is unusable: the session must end.
  Result<HeaderList> decompress(std::string_view block);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvane::sts::spdy
