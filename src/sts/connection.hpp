// A byte-stream connection as an HTTPS client uses it: what the port-forward
// dialer hands out and the token exchange reads and writes.
#pragma once

#include <span>
#include <string_view>

#include "platform/error.hpp"

namespace orvane::sts {

class Connection {
 public:
  virtual ~Connection() = default;
  // Blocks until bytes arrive; 0 means the end of the stream.
  virtual Result<std::size_t> read(std::span<char> into) = 0;
  // Sends all of `data`.
  virtual Result<void> write(std::string_view data) = 0;
  // Ends the connection; safe to call more than once.
  virtual Result<void> close() = 0;
};

}  // namespace orvane::sts
