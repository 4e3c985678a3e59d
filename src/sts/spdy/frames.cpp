/*
 * Converts between SPDY frames and their wire bytes. FrameWriter::encode turns one frame into a
 * complete byte string; on the other side, FrameReader::feed collects bytes in whatever pieces
 * they arrive and next() cuts whole frames out of them, leaving control frames to parseControl.
 * Header blocks pass through a compressor and a decompressor that live as long as the writer and
 * reader, so frames must be sent in the order they were encoded and parsed in the order they
 * arrived. A reader that has failed once stays failed.
 */
#include "sts/spdy/frames.hpp"

#include "platform/format.hpp"

namespace orvane::sts::spdy {

namespace {

// Type numbers fixed by the SPDY/3 protocol; both the writer and parseControl's switch depend on
// them.
constexpr std::uint16_t kTypeSynStream = 1;
constexpr std::uint16_t kTypeSynReply = 2;
constexpr std::uint16_t kTypeRstStream = 3;
constexpr std::uint16_t kTypeSettings = 4;
constexpr std::uint16_t kTypePing = 6;
constexpr std::uint16_t kTypeGoAway = 7;
constexpr std::uint16_t kTypeHeaders = 8;
constexpr std::uint16_t kTypeWindowUpdate = 9;
// Stream ids have 31 bits. In the first word of a frame the remaining top bit tells control frames
// from data frames.
constexpr std::uint32_t kStreamIdMask = 0x7fffffff;

void putUint32(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value >> 24));
  out.push_back(static_cast<char>(value >> 16));
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

// Big-endian, without a bounds check: the caller makes sure that four bytes exist at `at`. The
// cast to unsigned char matters where char is signed, as a byte of 0x80 would otherwise widen to
// 0xffffff80 and overwrite the higher bits.
std::uint32_t getUint32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint32_t getUint24(std::string_view bytes, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8) |
         static_cast<unsigned char>(bytes[at + 2]);
}

// Puts the common 8-byte header before `body`: control bit and version, type, then one word with
// the flags in the top byte and the length in the lower 24 bits. Flags 1 with a 10-byte body make
// that word 0x0100000a.
Result<std::string> controlFrame(std::uint16_t type, std::uint8_t flags, std::string_view body) {
  if (body.size() > kMaxFrameLength) return fail("spdy: frame too large");
  std::string out;
  out.reserve(8 + body.size());
  out.push_back(static_cast<char>(0x80 | (kVersion >> 8)));
  out.push_back(static_cast<char>(kVersion & 0xff));
  out.push_back(static_cast<char>(type >> 8));
  out.push_back(static_cast<char>(type & 0xff));
  putUint32(out, (static_cast<std::uint32_t>(flags) << 24) | static_cast<std::uint32_t>(body.size()));
  out.append(body);
  return out;
}

// For frames that must name a stream. The reserved top bit is masked off before the zero test, so
// 0x80000000 is refused as well.
Result<std::uint32_t> streamIdAt(std::string_view body, std::size_t at) {
  const std::uint32_t id = getUint32(body, at) & kStreamIdMask;
  if (id == 0) return fail("spdy: frame with stream id 0");
  return id;
}

}  // namespace

Result<std::string> FrameWriter::encode(const Frame& frame) {
  return std::visit(
      [this](const auto& f) -> Result<std::string> {
        using F = std::decay_t<decltype(f)>;
        std::string body;
        if constexpr (std::is_same_v<F, DataFrame>) {
          // Data frames do not go through controlFrame, so they check the size themselves and
          // write their own header: the stream id, whose clear top bit marks the frame as data,
          // then flags and length.
          if (f.data.size() > kMaxFrameLength) return fail("spdy: frame too large");
          putUint32(body, f.streamId & kStreamIdMask);
          putUint32(body,
                    (static_cast<std::uint32_t>(f.flags) << 24) | static_cast<std::uint32_t>(f.data.size()));
          body += f.data;
          return body;
        } else if constexpr (std::is_same_v<F, SynStreamFrame>) {
          // SPDY compresses all header blocks of one direction as a single zlib stream, so each
          // call advances state that the peer's decompressor has to follow. An encoded frame that
          // is dropped or sent out of order would make later blocks unreadable.
          TRY_ASSIGN(std::string block, compressor_.compress(f.headers));
          putUint32(body, f.streamId & kStreamIdMask);
          putUint32(body, f.associatedStreamId & kStreamIdMask);
          // The priority fills the top three bits of its byte: 3 is written as 0x60, and the
          // parser's shift right by 5 brings back 3.
          body.push_back(static_cast<char>((f.priority & 0x7) << 5));
          body.push_back(0);  // slot
          body += block;
          return controlFrame(kTypeSynStream, f.flags, body);
        } else if constexpr (std::is_same_v<F, SynReplyFrame>) {
          TRY_ASSIGN(std::string block, compressor_.compress(f.headers));
          putUint32(body, f.streamId & kStreamIdMask);
          body += block;
          return controlFrame(kTypeSynReply, f.flags, body);
        } else if constexpr (std::is_same_v<F, HeadersFrame>) {
          TRY_ASSIGN(std::string block, compressor_.compress(f.headers));
          putUint32(body, f.streamId & kStreamIdMask);
          body += block;
          return controlFrame(kTypeHeaders, f.flags, body);
        } else if constexpr (std::is_same_v<F, RstStreamFrame>) {
          putUint32(body, f.streamId & kStreamIdMask);
          putUint32(body, f.status);
          return controlFrame(kTypeRstStream, 0, body);
        } else if constexpr (std::is_same_v<F, SettingsFrame>) {
          putUint32(body, static_cast<std::uint32_t>(f.entries.size()));
          for (const Setting& s : f.entries) {
            // An entry takes 8 bytes: flags in the top byte and the id in the lower 24 bits, then
            // the value. Flags 1 with id 4 give 0x01000004.
            putUint32(body, (static_cast<std::uint32_t>(s.flags) << 24) | (s.id & 0xffffff));
            putUint32(body, s.value);
          }
          return controlFrame(kTypeSettings, f.flags, body);
        } else if constexpr (std::is_same_v<F, PingFrame>) {
          putUint32(body, f.id);
          return controlFrame(kTypePing, 0, body);
        } else if constexpr (std::is_same_v<F, GoAwayFrame>) {
          putUint32(body, f.lastGoodStreamId & kStreamIdMask);
          putUint32(body, f.status);
          return controlFrame(kTypeGoAway, 0, body);
        } else if constexpr (std::is_same_v<F, WindowUpdateFrame>) {
          putUint32(body, f.streamId & kStreamIdMask);
          putUint32(body, f.delta & 0x7fffffff);
          return controlFrame(kTypeWindowUpdate, 0, body);
        } else {
          // Reached for UnknownFrame, which the reader builds from the type alone, so there is no
          // body to write back.
          return fail("spdy: cannot encode an unknown frame");
        }
      },
      frame);
}

void FrameReader::feed(std::string_view bytes) {
  // Reclaims consumed bytes. When everything has been read, clearing moves nothing; otherwise the
  // unread tail is moved to the front, but only once more than 64 KiB lies before it, so that
  // small frames do not cause a move on each feed.
  if (offset_ > 0 && offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  } else if (offset_ > 64 * 1024) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  buffer_.append(bytes);
}

// Returns the next complete frame, or an empty optional when more input is needed; in that case
// nothing is consumed and the caller feeds more and asks again. One feed may complete several
// frames, so callers repeat until the result is empty.
Result<std::optional<Frame>> FrameReader::next() {
  // An error may leave the decompressor out of step with the peer, so later frames could not be
  // read correctly.
  if (failed_) return fail("spdy: frame reader unusable after an earlier error");
  const std::string_view pending = std::string_view(buffer_).substr(offset_);
  if (pending.size() < 8) return std::optional<Frame>();
  const std::uint32_t length = getUint24(pending, 5);
  // Written as a subtraction, which cannot wrap because at least 8 bytes are present. A length of
  // 20 needs 28 pending bytes; with 27, 19 is less than 20 and the frame waits.
  if (pending.size() - 8 < length) return std::optional<Frame>();
  const std::uint8_t flags = static_cast<std::uint8_t>(pending[4]);
  const std::string_view body = pending.substr(8, length);
  const bool control = (static_cast<unsigned char>(pending[0]) & 0x80) != 0;
  // Counts the frame as consumed before it is parsed. `body` stays valid because the buffer itself
  // changes only in feed().
  offset_ += 8 + length;

  if (!control) {
    const std::uint32_t id = getUint32(pending, 0) & kStreamIdMask;
    if (id == 0) {
      failed_ = true;
      return fail("spdy: data frame with stream id 0");
    }
    return std::optional<Frame>(DataFrame{id, flags, std::string(body)});
  }
  // The mask removes the control bit, leaving the 15-bit version.
  const std::uint16_t version = static_cast<std::uint16_t>(
      ((static_cast<unsigned char>(pending[0]) & 0x7f) << 8) | static_cast<unsigned char>(pending[1]));
  if (version != kVersion) {
    failed_ = true;
    return fail(format("spdy: unsupported version %d", version));
  }
  const auto type = static_cast<std::uint16_t>((static_cast<unsigned char>(pending[2]) << 8) |
                                               static_cast<unsigned char>(pending[3]));
  auto parsed = parseControl(type, flags, body);
  if (!parsed) {
    failed_ = true;
    return fail(std::move(parsed).error());
  }
  return std::optional<Frame>(std::move(*parsed));
}

Result<Frame> FrameReader::parseControl(std::uint16_t type, std::uint8_t flags, std::string_view body) {
  // Has to run before a case reads its fields, since getUint32 does not check bounds. Fixed-size
  // frames ask for an exact length; frames that end in a header block or a list ask for a minimum.
  const auto needs = [&](std::size_t size, bool exact) -> Result<void> {
    if (exact ? body.size() != size : body.size() < size) {
      return fail(format("spdy: control frame of type %d with invalid length %d", type, body.size()));
    }
    return ok();
  };
  switch (type) {
    case kTypeSynStream: {
      TRY(needs(10, false));
      TRY_ASSIGN(const std::uint32_t id, streamIdAt(body, 0));
      // The block is decompressed even if the caller has no use for the stream, because skipping
      // one would break the shared zlib state for the blocks after it. The same holds for
      // SYN_REPLY and HEADERS.
      TRY_ASSIGN(HeaderList headers, decompressor_.decompress(body.substr(10)));
      // Bytes 4 to 7 hold the associated stream, byte 8 the priority in its top three bits; byte
      // 9, the slot, is ignored.
      return SynStreamFrame{id, getUint32(body, 4) & kStreamIdMask,
                            static_cast<std::uint8_t>(static_cast<unsigned char>(body[8]) >> 5), flags,
                            std::move(headers)};
    }
    case kTypeSynReply: {
      TRY(needs(4, false));
      TRY_ASSIGN(const std::uint32_t id, streamIdAt(body, 0));
      TRY_ASSIGN(HeaderList headers, decompressor_.decompress(body.substr(4)));
      return SynReplyFrame{id, flags, std::move(headers)};
    }
    case kTypeHeaders: {
      TRY(needs(4, false));
      TRY_ASSIGN(const std::uint32_t id, streamIdAt(body, 0));
      TRY_ASSIGN(HeaderList headers, decompressor_.decompress(body.substr(4)));
      return HeadersFrame{id, flags, std::move(headers)};
    }
    case kTypeRstStream: {
      TRY(needs(8, true));
      TRY_ASSIGN(const std::uint32_t id, streamIdAt(body, 0));
      return RstStreamFrame{id, getUint32(body, 4)};
    }
    case kTypeSettings: {
      TRY(needs(4, false));
      const std::uint32_t count = getUint32(body, 0);
      // The division comes first so that a huge count cannot overflow the multiplication where
      // size_t has 32 bits: 0x20000000 * 8 would wrap to 0 and match a 4-byte body. A valid body
      // with 2 entries has exactly 20 bytes.
      if (count > (body.size() - 4) / 8 || body.size() != 4 + std::size_t{count} * 8) {
        return fail("spdy: settings frame with invalid length");
      }
      SettingsFrame settings{flags, {}};
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t head = getUint32(body, 4 + i * 8);
        settings.entries.push_back(
            Setting{static_cast<std::uint8_t>(head >> 24), head & 0xffffff, getUint32(body, 8 + i * 8)});
      }
      return settings;
    }
    case kTypePing: TRY(needs(4, true)); return PingFrame{getUint32(body, 0)};
    case kTypeGoAway:
      TRY(needs(8, true));
      return GoAwayFrame{getUint32(body, 0) & kStreamIdMask, getUint32(body, 4)};
    case kTypeWindowUpdate: {
      TRY(needs(8, true));
      // Read without streamIdAt, so id 0 passes: SPDY/3.1 uses it for the window of the whole
      // session.
      const std::uint32_t id = getUint32(body, 0) & kStreamIdMask;
      return WindowUpdateFrame{id, getUint32(body, 4) & 0x7fffffff};
    }
    // An unrecognized type is not an error: next() has already moved past its body, so reading
    // continues with the following frame.
    default: return UnknownFrame{type};
  }
}

}  // namespace orvane::sts::spdy
