/*
 * Adapts a connected socket to the non-blocking ByteStream contract. Bytes handed over at
 * construction are served before the socket is read; after that each call maps recv or send onto
 * progress, would-block, end of stream, or an error with errno's text.
 */
#include "sts/byte_stream.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/format.hpp"

namespace orvane::sts {

namespace {

class SocketStream : public ByteStream {
 public:
  SocketStream(int fd, std::string alreadyRead) : fd_(fd), prefix_(std::move(alreadyRead)) {
    const int flags = fcntl(fd_, F_GETFL, 0);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  }
  ~SocketStream() override { SocketStream::close(); }

  Result<IoResult> readSome(std::span<char> into) override {
    // A read served from the prefix returns without touching the socket: with 10 bytes held and a
    // 4-byte buffer, successive calls give 4, 4 and 2.
    if (!prefix_.empty()) {
      const std::size_t n = std::min(into.size(), prefix_.size());
      std::memcpy(into.data(), prefix_.data(), n);
      prefix_.erase(0, n);
      return IoResult{n, false, false};
    }
    for (;;) {
      const ssize_t n = ::recv(fd_, into.data(), into.size(), 0);
      if (n > 0) return IoResult{static_cast<std::size_t>(n), false, false};
      if (n == 0) return IoResult{0, false, true};
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return IoResult{0, true, false};
      return fail(format("read: %s", std::strerror(errno)));
    }
  }

  Result<IoResult> writeSome(std::string_view data) override {
    for (;;) {
      // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE,
      // which by default ends the process.
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) return IoResult{static_cast<std::size_t>(n), false, false};
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return IoResult{0, true, false};
      return fail(format("write: %s", std::strerror(errno)));
    }
  }

  int descriptor() const override { return fd_; }
  bool hasBufferedInput() const override { return !prefix_.empty(); }
  void close() override {
    if (fd_ >= 0) {
      ::close(fd_);
      // The destructor closes again, and by then the old number may belong to another descriptor.
      fd_ = -1;
    }
  }

 private:
  int fd_;
  std::string prefix_;
};

}  // namespace

std::unique_ptr<ByteStream> makeSocketStream(int fd, std::string alreadyRead) {
  return std::make_unique<SocketStream>(fd, std::move(alreadyRead));
}

}  // namespace orvane::sts
