// Copying bytes between connected stream sockets: a whole buffer to one, and
// everything both ways between two (a tunnel).
#pragma once

#include <string_view>

namespace orvane::sockets {

// Sends all of `data` on the socket `fd`, again after an interrupted call and
// without raising SIGPIPE; false when the peer is gone or sending fails.
bool sendAll(int fd, std::string_view data);

// Copies what arrives on either of the sockets `a` and `b` to the other until
// one of them ends or fails, or `wake` becomes readable. Closes nothing.
void relayBothWays(int a, int b, int wake);

}  // namespace orvane::sockets
