// A TLS connection to the API server for the port-forward upgrade: TCP
// (directly or through an HTTP CONNECT proxy), then TLS that trusts only the
// cluster's CA bundle and checks the server's name. It is used blocking while
// the upgrade request and answer pass, then handed to a SPDY session as a
// non-blocking ByteStream.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/url.hpp"
#include "sts/byte_stream.hpp"

namespace orvane::sts {

class TlsConnection : public ByteStream {
 public:
  // Connects to the host and port of `server` (port 443 when none), through
  // `proxy` when given, and completes a TLS handshake that verifies the
  // server's chain against the certificates of `caPem` alone and its name
  // against the host of `server`. Blocking steps give up after 30 seconds.
  static Result<std::unique_ptr<TlsConnection>> open(const url::URL& server, std::string_view caPem,
                                                     const std::optional<url::URL>& proxy);
  ~TlsConnection() override;

  // Blocking I/O, for the time before the session takes over.
  Result<void> writeAll(std::string_view data);
  // Reads at least one byte; 0 means the server closed the connection.
  Result<std::size_t> readBlocking(std::span<char> into);
  // Puts bytes back in front of the stream (bytes read past an HTTP answer).
  void unread(std::string bytes);
  // Switches to non-blocking mode for the session.
  void makeNonBlocking();

  Result<IoResult> readSome(std::span<char> into) override;
  Result<IoResult> writeSome(std::string_view data) override;
  int descriptor() const override { return fd_; }
  bool hasBufferedInput() const override;
  bool wantsWritable() const override { return wantsWrite_; }
  void close() override;

 private:
  TlsConnection() = default;

  int fd_ = -1;
  void* ctx_ = nullptr;  // SSL_CTX*
  void* ssl_ = nullptr;  // SSL*
  std::string unread_;
  bool wantsWrite_ = false;
};

}  // namespace orvane::sts
