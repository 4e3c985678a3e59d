/*
 * Carries a byte stream inside masked binary WebSocket frames. readSome pulls bytes from the inner
 * stream into raw_, has decodeFrames unpack complete frames into decoded_, and hands that payload
 * out before it reports the end. Outgoing data and the answers to pings and closes share one
 * queue, pendingOut_, so frames keep their order however little the inner stream takes per write.
 * Since answers are queued while decoding, both reading and writing push the queue forward.
 */
#include "sts/websocket_stream.hpp"

#include <cstring>

#include "platform/format.hpp"
#include "platform/random.hpp"

namespace orvane::sts {

namespace {

constexpr unsigned char kOpContinuation = 0x0;
constexpr unsigned char kOpText = 0x1;
constexpr unsigned char kOpBinary = 0x2;
constexpr unsigned char kOpClose = 0x8;
constexpr unsigned char kOpPing = 0x9;
constexpr unsigned char kOpPong = 0xA;
constexpr std::uint64_t kMaxFramePayload = 16 * 1024 * 1024;

}  // namespace

std::string encodeWebSocketFrame(unsigned char opcode, std::string_view payload,
                                 const unsigned char mask[4]) {
  std::string out;
  out.push_back(static_cast<char>(0x80 | opcode));
  const std::uint64_t size = payload.size();
  // Sizes up to 125 fit in the second byte; 126 and 127 there announce a 16-bit or 64-bit
  // big-endian length. A binary payload of 300 bytes starts 0x82, 0xFE, 0x01, 0x2C.
  if (size < 126) {
    out.push_back(static_cast<char>(0x80 | size));
  } else if (size <= 0xffff) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(size >> 8));
    out.push_back(static_cast<char>(size & 0xff));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xff));
  }
  out.append(reinterpret_cast<const char*>(mask), 4);
  const std::size_t start = out.size();
  out.append(payload);
  for (std::size_t i = 0; i < payload.size(); ++i)
    out[start + i] = static_cast<char>(out[start + i] ^ mask[i % 4]);
  return out;
}

WebSocketStream::WebSocketStream(std::unique_ptr<ByteStream> inner, RandomSource& random)
    : inner_(std::move(inner)), random_(&random) {}

WebSocketStream::~WebSocketStream() {
  WebSocketStream::close();
}

void WebSocketStream::queueFrame(unsigned char opcode, std::string_view payload) {
  unsigned char mask[4] = {0, 0, 0, 0};
  if (auto random = random_->bytes(4)) std::memcpy(mask, random->data(), 4);
  pendingOut_ += encodeWebSocketFrame(opcode, payload, mask);
}

// True once the queue is empty, false when the inner stream would block; the unsent rest stays
// queued, so one frame may leave over several calls.
Result<bool> WebSocketStream::flushPending() {
  while (!pendingOut_.empty()) {
    TRY_ASSIGN(const IoResult written, inner_->writeSome(pendingOut_));
    if (written.wouldBlock) return false;
    pendingOut_.erase(0, written.bytes);
  }
  return true;
}

Result<void> WebSocketStream::decodeFrames() {
  for (;;) {
    if (raw_.size() < 2) return ok();
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw_.data());
    const bool fin = (bytes[0] & 0x80) != 0;
    const unsigned char opcode = bytes[0] & 0x0f;
    if ((bytes[0] & 0x70) != 0) return fail("websocket: frame with reserved bits set");
    const bool masked = (bytes[1] & 0x80) != 0;
    std::uint64_t size = bytes[1] & 0x7f;
    std::size_t header = 2;
    if (size == 126) {
      if (raw_.size() < 4) return ok();
      size = (std::uint64_t{bytes[2]} << 8) | bytes[3];
      header = 4;
    } else if (size == 127) {
      if (raw_.size() < 10) return ok();
      size = 0;
      for (int i = 0; i < 8; ++i) size = (size << 8) | bytes[2 + i];
      header = 10;
    }
    // Checked before waiting for the payload, so a huge announced length neither grows raw_ nor
    // overflows header + size below.
    if (size > kMaxFramePayload) return fail("websocket: frame too large");
    const std::size_t maskAt = header;
    if (masked) header += 4;
    if (raw_.size() < header + size) return ok();
    // Copied out and unmasked before the erase, because `bytes` points into raw_.
    std::string payload = raw_.substr(header, size);
    if (masked) {
      for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(payload[i] ^ bytes[maskAt + i % 4]);
    }
    raw_.erase(0, header + size);
    if (opcode >= 0x8 && (!fin || size > 125)) return fail("websocket: malformed control frame");
    switch (opcode) {
      case kOpBinary:
        inBinaryMessage_ = !fin;
        decoded_ += payload;
        break;
      case kOpContinuation:
        if (inBinaryMessage_) decoded_ += payload;
        if (fin) inBinaryMessage_ = false;
        break;
      case kOpText: break;  // the tunnel carries binary messages only
      case kOpPing: queueFrame(kOpPong, payload); break;
      case kOpPong: break;
      case kOpClose:
        closeReceived_ = true;
        if (!closeSent_) {
          // Echoes the two-byte status code of the peer's close, or nothing when it sent none.
          queueFrame(kOpClose, payload.substr(0, 2));
          closeSent_ = true;
        }
        return ok();
      default: return fail(format("websocket: unknown opcode %d", opcode));
    }
  }
}

Result<IoResult> WebSocketStream::readSome(std::span<char> into) {
  // Control answers (pongs, close) leave whenever the stream is serviced.
  TRY(flushPending());
  // Input may hold just part of a frame or a control frame; the loop then reads again rather than
  // return zero bytes that are neither would-block nor end.
  for (;;) {
    if (!decoded_.empty()) {
      const std::size_t n = std::min(into.size(), decoded_.size());
      std::memcpy(into.data(), decoded_.data(), n);
      decoded_.erase(0, n);
      return IoResult{n, false, false};
    }
    if (closeReceived_) {
      (void)flushPending();
      return IoResult{0, false, true};
    }
    char buffer[16 * 1024];
    TRY_ASSIGN(const IoResult got, inner_->readSome(buffer));
    if (got.wouldBlock || got.eof) return got;
    raw_.append(buffer, got.bytes);
    TRY(decodeFrames());
    TRY(flushPending());
  }
}

Result<IoResult> WebSocketStream::writeSome(std::string_view data) {
  TRY_ASSIGN(const bool flushed, flushPending());
  if (!flushed) return IoResult{0, true, false};
  if (closeSent_) return fail("websocket: connection closing");
  queueFrame(kOpBinary, data);
  TRY(flushPending());
  // Reports all of `data` as taken even while part of its frame is queued; a smaller count would
  // make the caller send those bytes twice.
  return IoResult{data.size(), false, false};
}

bool WebSocketStream::hasBufferedInput() const {
  // A received close counts as input because readSome still has the end of stream to report, and
  // the descriptor need not turn readable for that.
  return !decoded_.empty() || closeReceived_ || inner_->hasBufferedInput();
}

void WebSocketStream::close() {
  if (!closeSent_ && inner_) {
    closeSent_ = true;
    queueFrame(kOpClose, std::string("\x03\xe8", 2));  // 1000: normal closure
    (void)flushPending();
  }
  if (inner_) inner_->close();
}

}  // namespace orvane::sts
