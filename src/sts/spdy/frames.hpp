// SPDY/3.1 frames: the values a session sends and receives, the writer that
// turns them into bytes and the reader that parses a byte stream into them.
// A writer and a reader each own the header-compression stream of their
// direction, so a session has exactly one of each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.hpp"
#include "sts/spdy/header_block.hpp"

namespace orvane::sts::spdy {

inline constexpr std::uint16_t kVersion = 3;

// Frame flags.
inline constexpr std::uint8_t kFlagFin = 0x01;
inline constexpr std::uint8_t kFlagUnidirectional = 0x02;

// RST_STREAM and GOAWAY status codes used here.
inline constexpr std::uint32_t kStatusProtocolError = 1;
inline constexpr std::uint32_t kStatusInvalidStream = 2;
inline constexpr std::uint32_t kStatusRefusedStream = 3;
inline constexpr std::uint32_t kStatusCancel = 5;
inline constexpr std::uint32_t kStatusStreamAlreadyClosed = 9;
inline constexpr std::uint32_t kGoAwayOk = 0;

// Largest frame payload accepted (the 24-bit length field allows 16 MiB).
inline constexpr std::uint32_t kMaxFrameLength = 0xffffff;

struct DataFrame {
  std::uint32_t streamId = 0;
  std::uint8_t flags = 0;
  std::string data;
};
struct SynStreamFrame {
  std::uint32_t streamId = 0;
  std::uint32_t associatedStreamId = 0;
  std::uint8_t priority = 0;  // 0 (highest) to 7
  std::uint8_t flags = 0;
  HeaderList headers;
};
struct SynReplyFrame {
  std::uint32_t streamId = 0;
  std::uint8_t flags = 0;
  HeaderList headers;
};
struct RstStreamFrame {
  std::uint32_t streamId = 0;
  std::uint32_t status = 0;
};
struct Setting {
  std::uint8_t flags = 0;
  std::uint32_t id = 0;
  std::uint32_t value = 0;
};
struct SettingsFrame {
  std::uint8_t flags = 0;
  std::vector<Setting> entries;
};
struct PingFrame {
  std::uint32_t id = 0;
};
struct GoAwayFrame {
  std::uint32_t lastGoodStreamId = 0;
  std::uint32_t status = 0;
};
struct HeadersFrame {
  std::uint32_t streamId = 0;
  std::uint8_t flags = 0;
  HeaderList headers;
};
struct WindowUpdateFrame {
  std::uint32_t streamId = 0;
  std::uint32_t delta = 0;
};
// A control frame of a type this implementation does not know; SPDY says to
// ignore it.
struct UnknownFrame {
  std::uint16_t type = 0;
};

using Frame = std::variant<DataFrame, SynStreamFrame, SynReplyFrame, RstStreamFrame, SettingsFrame, PingFrame,
                           GoAwayFrame, HeadersFrame, WindowUpdateFrame, UnknownFrame>;

// Encodes frames for one direction of a session.
class FrameWriter {
 public:
  // The bytes of `frame`. Header blocks go through this writer's compressor,
  // so frames must be sent in the order they were encoded. UnknownFrame
  // cannot be written.
  Result<std::string> encode(const Frame& frame);

 private:
  HeaderCompressor compressor_;
};

// Parses the frames of one direction of a session from bytes fed in any
// pieces.
class FrameReader {
 public:
  // Appends received bytes.
  void feed(std::string_view bytes);
  // The next complete frame, nothing when more bytes are needed, or an error
  // for a malformed frame (wrong version, a length that does not fit the
  // type, a stream id of 0 where one is needed, a bad header block). After an
  // error the reader is unusable: the session must end.
  Result<std::optional<Frame>> next();
  // Bytes received but not yet parsed.
  std::size_t buffered() const { return buffer_.size() - offset_; }

 private:
  Result<Frame> parseControl(std::uint16_t type, std::uint8_t flags, std::string_view body);

  HeaderDecompressor decompressor_;
  std::string buffer_;
  std::size_t offset_ = 0;
  bool failed_ = false;
};

}  // namespace orvane::sts::spdy
