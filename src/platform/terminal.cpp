#include "platform/terminal.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/format.hpp"

namespace orvane::terminal {
namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::optional<std::string>> readSecret(std::string_view prompt) {
  if (::isatty(STDIN_FILENO) != 1) return std::optional<std::string>();
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return fail(format("read terminal: %s", std::strerror(errno)));
  termios silent = saved;
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  silent.c_lflag |= ECHONL;
  // The echo goes off before the prompt shows: the flush that comes with it
  // would otherwise throw away what is typed (or pasted) the moment the
  // prompt appears, and the read would wait for a line already given.
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent) != 0) {
    return fail(format("read terminal: %s", std::strerror(errno)));
  }
  writeAll(STDERR_FILENO, prompt);
  std::string line;
  int reason = 0;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) reason = errno;
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (reason != 0) return fail(format("read terminal: %s", std::strerror(reason)));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return std::optional<std::string>(std::move(line));
}

}  // namespace orvane::terminal
