/*
 * Bridges a local client and an already connected descriptor. start sets up the wake pipe and the
 * listening socket before it launches the thread; run then waits for one client from this process,
 * relays until either side ends, and shuts the caller's connection down. The destructor wakes and
 * joins that thread before it closes descriptors, since both work on the same fields without a
 * lock.
 */
#include "platform/socket_relay.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/socket_copy.hpp"

namespace orvane::http {
namespace {

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// True when the peer of a unix socket connection is this very process.
bool peerIsThisProcess(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
         credentials.pid == ::getpid();
}

}  // namespace

Result<std::unique_ptr<SocketRelay>> SocketRelay::start(int connected) {
  std::unique_ptr<SocketRelay> relay(new SocketRelay());
  // Stored before anything can fail, so the destructor closes it on the early returns below too.
  relay->connected_ = connected;
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) return fail("cannot name the connection relay");
  relay->name_ = "orvane-relay-";
  static constexpr char kHex[] = "0123456789abcdef";
  for (const unsigned char byte : random) {
    // Each byte gives two digits, high half first (0xA7 becomes "a7"), so the name has 13 + 32 =
    // 45 characters.
    relay->name_ += kHex[byte >> 4];
    relay->name_ += kHex[byte & 0xF];
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0)
    return fail(std::string("cannot start the connection relay: ") + std::strerror(errno));
  relay->wakeRead_ = wake[0];
  relay->wakeWrite_ = wake[1];

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zero byte left in front marks an abstract name. The length passed to bind must be exact,
  // because further zero bytes would count as part of the name.
  std::memcpy(address.sun_path + 1, relay->name_.data(), relay->name_.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + relay->name_.size());
  relay->listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (relay->listener_ < 0 ||
      ::bind(relay->listener_, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(relay->listener_, 1) != 0) {
    return fail(std::string("cannot start the connection relay: ") + std::strerror(errno));
  }
  SocketRelay* raw = relay.get();
  relay->thread_ = std::thread([raw] { raw->run(); });
  return relay;
}

SocketRelay::~SocketRelay() {
  // There is no thread to join when start failed before launching it.
  if (thread_.joinable()) {
    // The pipe is never read: once written it wakes every wait of the thread.
    (void)!::write(wakeWrite_, "x", 1);
    thread_.join();
  }
  closeIfOpen(listener_);
  closeIfOpen(connected_);
  closeIfOpen(wakeRead_);
  closeIfOpen(wakeWrite_);
}

void SocketRelay::run() {
  int client = -1;
  while (client < 0) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // closeIfOpen resets client to -1, so after a peer from another process the loop goes on
    // waiting.
    if (client >= 0 && !peerIsThisProcess(client)) closeIfOpen(client);
  }
  closeIfOpen(listener_);
  sockets::relayBothWays(client, connected_, wakeRead_);
  // Closing the caller's side tells the client the answer is complete.
  closeIfOpen(client);
  ::shutdown(connected_, SHUT_RDWR);
}

}  // namespace orvane::http
