#include "support/connect_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "platform/socket_copy.hpp"

namespace orvane::testing {
namespace {

using sockets::sendAll;

// Waits until `fd` or the wake pipe is readable; false when woken for stop.
bool waitReadable(int fd, int wake) {
  // The wake pipe is polled beside `fd` with no timeout, so a thread can sleep indefinitely and
  // still be stopped.
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
  }
  // The wake pipe wins when both are readable, so pending traffic cannot delay a stop. A hang-up
  // on `fd` alone gives true, and the caller's next accept or recv meets it.
  return (fds[1].revents & POLLIN) == 0;
}

}  // namespace

int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

ConnectProxy::ConnectProxy() {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("connect proxy: pipe failed");
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in `address` is still 0 here, which makes bind pick a free one; getsockname then
  // writes the chosen port back into `address`.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("connect proxy: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because acceptLoop() uses the listener and the wake pipe at once.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

// The descriptors are closed only after stop() has joined the threads that poll them.
ConnectProxy::~ConnectProxy() {
  stop();
  for (const int fd : {listener_, wakeRead_, wakeWrite_}) {
    if (fd >= 0) ::close(fd);
  }
}

std::string ConnectProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ConnectProxy::targets() const {
  const std::lock_guard lock(mutex_);
  return targets_;
}

void ConnectProxy::stop() {
  // After the first stop the acceptor is no longer joinable, so a later call, such as the
  // destructor's, does nothing.
  if (!acceptor_.joinable()) return;
  // The pipe is never read, so it stays readable and wakes every waiter.
  (void)!::write(wakeWrite_, "x", 1);
  // The acceptor goes first: once it has ended, no connection can be added behind the swap below.
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    // The threads are moved out and joined without the lock, since serve() takes mutex_ to record
    // its target and would otherwise deadlock with the join.
    const std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.join();
}

void ConnectProxy::acceptLoop() {
  while (waitReadable(listener_, wakeRead_)) {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    const std::lock_guard lock(mutex_);
    connections_.emplace_back([this, client] { serve(client); });
  }
}

void ConnectProxy::serve(int client) {
  std::string head;
  char buffer[16384];
  // The head may arrive in several pieces, and the last piece may already carry tunnel bytes after
  // the blank line.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!waitReadable(client, wakeRead_)) return (void)::close(client);
    const ssize_t received = ::recv(client, buffer, sizeof buffer, 0);
    if (received <= 0) return (void)::close(client);
    head.append(buffer, static_cast<std::size_t>(received));
  }
  // "CONNECT host:port HTTP/1.1"
  const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
  const auto firstSpace = line.find(' ');
  const auto secondSpace = line.find(' ', firstSpace + 1);
  // For "CONNECT api.test:6443 HTTP/1.1" the spaces are at 7 and 21, so the target is the 13
  // characters from 8, "api.test:6443".
  const std::string_view target = firstSpace == std::string_view::npos
                                      ? std::string_view()
                                      : line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  // The last colon is taken, so the port is still found in a bracketed IPv6 target such as
  // "[::1]:443".
  const auto colon = target.rfind(':');
  if (line.substr(0, firstSpace) != "CONNECT" || colon == std::string_view::npos) {
    sendAll(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    return (void)::close(client);
  }
  {
    // Recorded before dialling, so a target that ends in a 502 is listed too.
    const std::lock_guard lock(mutex_);
    targets_.emplace_back(target);
  }
  const int upstream = connectLoopback(std::stoi(std::string(target.substr(colon + 1))));
  if (upstream < 0) {
    sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return (void)::close(client);
  }
  sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  // Anything the client sent after the request head belongs to the tunnel.
  if (sendAll(upstream, std::string_view(head).substr(head.find("\r\n\r\n") + 4)))
    sockets::relayBothWays(client, upstream, wakeRead_);
  ::close(upstream);
  ::close(client);
}

}  // namespace orvane::testing
