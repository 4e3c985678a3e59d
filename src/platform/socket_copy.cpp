/*
 * Moves bytes between stream sockets: relayBothWays waits for either side and forwards each chunk
 * through sendAll before it reads the next.
 */
#include "platform/socket_copy.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

namespace orvane::sockets {

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // send may take fewer bytes than offered: if 4000 of 10000 go out, the loop goes on with the
    // remaining 6000.
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void relayBothWays(int a, int b, int wake) {
  char buffer[16384];
  bool open = true;
  while (open) {
    pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[2].revents != 0) break;
    for (int side = 0; side < 2 && open; ++side) {
      if (fds[side].revents == 0) continue;
      const ssize_t received = ::recv(fds[side].fd, buffer, sizeof buffer, 0);
      if (received < 0 && errno == EINTR) continue;
      // The test on received comes first, so neither 0 (the peer ended) nor -1 is ever used as a
      // length.
      open = received > 0 &&
             sendAll(fds[1 - side].fd, std::string_view(buffer, static_cast<std::size_t>(received)));
    }
  }
}

}  // namespace orvane::sockets
