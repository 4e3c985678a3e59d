// The WebSocket tunnel for port-forwarding (RFC 6455, client side): SPDY
// bytes travel in binary messages over the upgraded connection. It is a
// ByteStream, so a SPDY session runs inside it unchanged.
#pragma once

#include <memory>
#include <string>

#include "platform/random.hpp"
#include "sts/byte_stream.hpp"

namespace orvane::sts {

// The subprotocol Kubernetes offers for port-forwarding over WebSocket.
inline constexpr const char* kWebSocketPortForwardProtocol = "SPDY/3.1+portforward.k8s.io";

class WebSocketStream : public ByteStream {
 public:
  // Wraps an upgraded connection (already non-blocking); the frames' masks
  // come from `random`, which must outlive the stream.
  WebSocketStream(std::unique_ptr<ByteStream> inner, RandomSource& random);
  ~WebSocketStream() override;

  Result<IoResult> readSome(std::span<char> into) override;
  Result<IoResult> writeSome(std::string_view data) override;
  int descriptor() const override { return inner_->descriptor(); }
  bool hasBufferedInput() const override;
  bool wantsWritable() const override { return !pendingOut_.empty() || inner_->wantsWritable(); }
  void close() override;

 private:
  // Moves complete frames from raw_ into decoded_ (and answers control
  // frames); fails on a malformed frame.
  Result<void> decodeFrames();
  Result<bool> flushPending();
  void queueFrame(unsigned char opcode, std::string_view payload);

  std::unique_ptr<ByteStream> inner_;
  RandomSource* random_;
  std::string raw_;         // received, not yet decoded
  std::string decoded_;     // binary payload not yet delivered
  std::string pendingOut_;  // framed bytes not yet written
  bool closeReceived_ = false;
  bool closeSent_ = false;
  bool inBinaryMessage_ = false;
};

// Encodes one client frame (FIN set, masked with `mask`), for the stream and
// its tests.
std::string encodeWebSocketFrame(unsigned char opcode, std::string_view payload, const unsigned char mask[4]);

}  // namespace orvane::sts
