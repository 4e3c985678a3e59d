/*
 * Turns header lists into SPDY/3 name/value blocks compressed with zlib, and back again. A block
 * is a 32-bit count followed by length-prefixed names and values, all integers big-endian. The
 * compressor and the decompressor each keep one zlib stream across calls, so a block can refer
 * back to text in earlier blocks and must be handled in wire order. The ready flag in their State
 * guards that stream: once a failure clears it, later calls are refused.
 */
#include "sts/spdy/header_block.hpp"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>

#include "platform/format.hpp"
#include "sts/spdy/dictionary.hpp"

namespace orvane::sts::spdy {

namespace {

// Most significant byte first: 258 is appended as 00 00 01 02.
void appendUint32(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value >> 24));
  out.push_back(static_cast<char>(value >> 16));
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Reads a 32-bit big-endian length-prefixed field from `block` at `pos`.
bool readField(std::string_view block, std::size_t& pos, std::string_view& field) {
  // pos never passes the end of the block, so the subtraction cannot wrap. Comparing the bytes
  // left with the length, rather than adding the length to pos, keeps a huge length from
  // overflowing. The bytes 00 00 00 03 'f' 'o' 'o' give "foo" and move pos by 7.
  if (block.size() - pos < 4) return false;
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(block[pos + i]);
  pos += 4;
  if (block.size() - pos < length) return false;
  field = block.substr(pos, length);
  pos += length;
  return true;
}

}  // namespace

std::string headerValue(const HeaderList& headers, std::string_view name) {
  const std::string wanted = lowerCase(name);
  for (const auto& [key, value] : headers) {
    if (lowerCase(key) == wanted) return value;
  }
  // A field that is present with an empty value gives the same result as a missing one.
  return "";
}

struct HeaderCompressor::State {
  z_stream stream{};
  bool ready = false;
};

HeaderCompressor::HeaderCompressor() : state_(std::make_unique<State>()) {
  const auto dictionary = headerDictionary();
  if (deflateInit(&state_->stream, Z_BEST_COMPRESSION) == Z_OK) {
    // The dictionary has to be set before the first deflate call, so that the first block can
    // already refer to it.
    state_->ready = deflateSetDictionary(&state_->stream, dictionary.data(),
                                         static_cast<uInt>(dictionary.size())) == Z_OK;
  }
}

HeaderCompressor::~HeaderCompressor() {
  deflateEnd(&state_->stream);
}

Result<std::string> HeaderCompressor::compress(const HeaderList& headers) {
  if (!state_->ready) return fail("spdy: header compressor unavailable");
  std::string plain;
  appendUint32(plain, static_cast<std::uint32_t>(headers.size()));
  for (const auto& [name, value] : headers) {
    // Lower-casing works byte for byte, so the length of the original name is also that of the
    // lowered one.
    appendUint32(plain, static_cast<std::uint32_t>(name.size()));
    plain += lowerCase(name);
    appendUint32(plain, static_cast<std::uint32_t>(value.size()));
    plain += value;
  }
  z_stream& z = state_->stream;
  z.next_in = reinterpret_cast<Bytef*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  std::string out;
  char chunk[4096];
  do {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    // A sync flush pushes out everything given so far but keeps the compression history for the
    // next block. A full chunk may mean more output is pending, so the loop ends only when zlib
    // leaves room in it.
    const int rc = deflate(&z, Z_SYNC_FLUSH);
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      // Part of the block may already be in the stream's history, which the peer would never see,
      // so no later block could be decoded.
      state_->ready = false;
      return fail(format("spdy: compressing headers: zlib error %d", rc));
    }
    out.append(chunk, sizeof chunk - z.avail_out);
  } while (z.avail_out == 0);
  return out;
}

struct HeaderDecompressor::State {
  z_stream stream{};
  bool ready = false;
};

HeaderDecompressor::HeaderDecompressor() : state_(std::make_unique<State>()) {
  // No dictionary is set here: for a zlib-format stream, inflate asks for it after reading the
  // stream header, which happens in the first block.
  state_->ready = inflateInit(&state_->stream) == Z_OK;
}

HeaderDecompressor::~HeaderDecompressor() {
  inflateEnd(&state_->stream);
}

Result<HeaderList> HeaderDecompressor::decompress(std::string_view block) {
  if (!state_->ready) return fail("spdy: header decompressor unusable after an earlier error");
  z_stream& z = state_->stream;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
  z.avail_in = static_cast<uInt>(block.size());
  std::string plain;
  char chunk[4096];
  // Run until the input is used up and zlib has no more output pending.
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    int rc = inflate(&z, Z_SYNC_FLUSH);
    // zlib stops here with the stream header read and no output made. inflateSetDictionary
    // compares the dictionary's checksum with the one in the stream, and the loop then resumes on
    // the remaining input.
    if (rc == Z_NEED_DICT) {
      const auto dictionary = headerDictionary();
      if (inflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size())) != Z_OK) {
        state_->ready = false;
        return fail("spdy: header block uses an unknown dictionary");
      }
      continue;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      state_->ready = false;
      return fail(format("spdy: corrupt header block (zlib error %d)", rc));
    }
    plain.append(chunk, sizeof chunk - z.avail_out);
    // Checked after each chunk, so a small block that expands enormously is stopped at most 4096
    // bytes past the limit.
    if (plain.size() > kMaxHeaderBlockBytes) {
      state_->ready = false;
      return fail("spdy: header block too large");
    }
    // A completely filled chunk forces another pass even with no input left, since zlib may still
    // hold output. If it holds none, that pass ends with Z_BUF_ERROR and an empty chunk.
    if (z.avail_out != 0 && (z.avail_in == 0 || rc == Z_BUF_ERROR)) break;
  }
  if (z.avail_in != 0) {
    state_->ready = false;
    return fail("spdy: corrupt header block");
  }

  std::string_view view(plain);
  std::size_t pos = 0;
  if (view.size() < 4) {
    state_->ready = false;
    return fail("spdy: header block too short");
  }
  std::uint32_t count = 0;
  for (int i = 0; i < 4; ++i) count = (count << 8) | static_cast<unsigned char>(view[i]);
  pos = 4;
  // Each pair takes at least eight bytes, which bounds the count before any allocation.
  if (count > (view.size() - pos) / 8) {
    state_->ready = false;
    return fail("spdy: header block count exceeds its contents");
  }
  HeaderList headers;
  std::set<std::string> seen;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view name;
    std::string_view value;
    if (!readField(view, pos, name) || !readField(view, pos, value)) {
      state_->ready = false;
      return fail("spdy: header block truncated");
    }
    // Lowering comes before the duplicate check, so "Host" and "host" count as a repeated name.
    std::string lowered = lowerCase(name);
    if (lowered.empty() || !seen.insert(lowered).second) {
      state_->ready = false;
      return fail("spdy: header block with an empty or repeated name");
    }
    headers.emplace_back(std::move(lowered), std::string(value));
  }
  if (pos != view.size()) {
    state_->ready = false;
    return fail("spdy: header block has trailing bytes");
  }
  return headers;
}

}  // namespace orvane::sts::spdy
