// A SPDY/3.1 client session over a ByteStream: creates streams with headers,
// carries their data both ways, answers and sends PINGs, and ends with a
// GOAWAY. One I/O thread per session does all reading and writing of the
// byte stream; callers' threads only queue frames and wait for state changes.
//
// Flow control: the API server's SPDY side never grants window, so this
// session never waits for the peer's window before sending; it does grant
// window to the peer as the caller consumes data.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/error.hpp"
#include "sts/byte_stream.hpp"
#include "sts/spdy/header_block.hpp"

namespace orvane::sts::spdy {

struct SessionOptions {
  // How often to PING the peer to keep the connection alive.
  std::chrono::milliseconds pingPeriod{5000};
  // How long createStream waits for the peer's SYN_REPLY.
  std::chrono::milliseconds replyTimeout{30000};
};

class SessionCore;
struct StreamState;

// One stream of a session. Safe to use from one reading and one writing
// thread at a time.
class Stream {
 public:
  // Made by Session::createStream.
  Stream(std::shared_ptr<SessionCore> core, std::shared_ptr<StreamState> state, HeaderList headers);
  ~Stream();

  std::uint32_t id() const { return id_; }
  // The headers the stream was created with.
  const HeaderList& headers() const { return headers_; }
  // The headers of the peer's SYN_REPLY.
  HeaderList replyHeaders() const;

  // Blocks until data arrives; returns the count read, 0 at the end of the
  // stream (the peer's FIN), or an error when the stream was reset or the
  // session ended without the stream finishing.
  Result<std::size_t> read(std::span<char> into);
  // Queues `data` for sending; blocks only while the session's send queue is
  // full. Fails after closeWrite, a reset or the end of the session.
  Result<void> write(std::string_view data);
  // Half-closes: sends FIN; further writes fail. Idempotent.
  Result<void> closeWrite();
  // Resets the stream (RST_STREAM CANCEL); pending and later reads and writes fail.
  void reset();

 private:
  std::shared_ptr<SessionCore> core_;
  std::shared_ptr<StreamState> state_;
  std::uint32_t id_;
  HeaderList headers_;
};

class Session {
 public:
  // Starts the I/O thread over `transport`, which the session owns.
  Session(std::unique_ptr<ByteStream> transport, SessionOptions options = {});
  // Closes the session (see close()).
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Sends SYN_STREAM with `headers` and waits for the peer's SYN_REPLY.
  // Fails when the peer resets the stream, does not answer in time, or the
  // session has ended or is going away.
  Result<std::shared_ptr<Stream>> createStream(const HeaderList& headers);

  // Sends GOAWAY as the last frame, stops the I/O thread and closes the byte
  // stream. Open streams end with an error. Idempotent, thread-safe.
  void close();

  // Why the session ended on its own (transport failure, protocol error, the
  // peer going away), or nothing while it runs or after a local close.
  std::optional<Error> failure() const;

 private:
  std::shared_ptr<SessionCore> core_;
};

}  // namespace orvane::sts::spdy
