// libFuzzer target: the SPDY frame reader (outside input: every byte the API
// server sends after the port-forward upgrade), header-block decompression
// included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "sts/spdy/frames.hpp"

namespace orvane::fuzz {

// Feeds `data` to a reader in two pieces (split where the first byte says) and
// reads every frame. A reader that failed must stay failed, and it can never
// hold more bytes than it was given.
inline int fuzzSpdyFrames(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
  orvane::sts::spdy::FrameReader reader;
  bool failed = false;
  for (const std::string_view piece : {bytes.substr(0, split), bytes.substr(split)}) {
    reader.feed(piece);
    for (;;) {
      auto frame = reader.next();
      if (!frame) {
        failed = true;
        break;
      }
      if (failed) __builtin_trap();
      if (!frame->has_value()) break;
      if (const auto* d = std::get_if<orvane::sts::spdy::DataFrame>(&**frame); d && d->data.size() > size) {
        __builtin_trap();
      }
    }
    if (failed) break;
  }
  if (failed && reader.next().has_value()) __builtin_trap();
  if (reader.buffered() > size) __builtin_trap();
  return 0;
}

}  // namespace orvane::fuzz
