/*
 * Chooses the command and the leading arguments of an exec entry; both functions make the same
 * environment test, so that command and arguments fit together.
 */
#include "credentials/exec_command.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files.hpp"
#include "platform/format.hpp"
#include "platform/program_layout.hpp"

namespace orvane::credentials {

bool isInvokedFromKeldor() {
  return files::getEnv("KELDOR_AUTH_PLUGIN").has_value();
}

Result<std::string> GetExecutablePath() {
  if (isInvokedFromKeldor()) return std::string("keldor");
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return fail(format("readlink /proc/self/exe: %s", std::strerror(errno)));
  // readlink cuts a long path without an error and adds no NUL, so a result that fills all 4096
  // bytes may be incomplete and is refused; 4095 bytes is the longest path accepted.
  if (static_cast<std::size_t>(n) == buffer.size()) return fail("readlink /proc/self/exe: path too long");
  std::string self(buffer.data(), static_cast<std::size_t>(n));
  // Run by the front program: the entry names the front, which users run.
  if (auto front = layout::frontProgramOf(self)) return std::move(*front);
  return self;
}

std::vector<std::string> GetCommandArgs() {
  if (isInvokedFromKeldor()) return {"orvane", "auth"};
  return {};
}

}  // namespace orvane::credentials
