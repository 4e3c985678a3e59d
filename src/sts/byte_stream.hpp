// The byte stream a SPDY session runs over: a TLS connection to the API
// server, a WebSocket tunnel inside one, or a plain socket in tests. All
// operations are non-blocking and are called from the session's I/O thread
// only; the thread waits on descriptor() with poll().
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane::sts {

// The outcome of one non-blocking read or write.
struct IoResult {
  std::size_t bytes = 0;
  bool wouldBlock = false;  // nothing could be done now; poll and retry
  bool eof = false;         // (reads) the peer closed its side cleanly
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads what is available into `into`.
  virtual Result<IoResult> readSome(std::span<char> into) = 0;
  // Writes what fits now from `data`.
  virtual Result<IoResult> writeSome(std::string_view data) = 0;
  // The descriptor to poll for readiness.
  virtual int descriptor() const = 0;
  // True when readSome can deliver bytes without the descriptor becoming
  // readable (bytes already decrypted or decoded).
  virtual bool hasBufferedInput() const = 0;
  // True when the last operation needs the descriptor writable to progress.
  virtual bool wantsWritable() const { return false; }
  // Ends the connection (best effort, never blocks for long).
  virtual void close() = 0;
};

// A byte stream over a connected socket, which it owns and makes non-blocking.
// `alreadyRead` holds bytes received before the stream took over (read past
// an HTTP upgrade answer); they are delivered first.
std::unique_ptr<ByteStream> makeSocketStream(int fd, std::string alreadyRead = "");

}  // namespace orvane::sts
