/*
 * Finds the front program from the full one and the reverse by building candidate paths and
 * testing them with access. Paths are handled as text, so a result may still contain "/..".
 * Callers should pass resolved paths, because a symbolic link's own directory would lead to the
 * wrong neighbours.
 */
#include "platform/program_layout.hpp"

#include <unistd.h>

#include <array>
#include <string_view>

namespace orvane::layout {
namespace {

constexpr std::string_view kProgramName = "kubectl-orvane";

// "/usr/bin/x" gives "/usr/bin", "/x" gives "/", and a name without a slash gives ".".
std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool executableFile(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

// DIR/libexec/kubectl-orvane/NAME, then DIR/../libexec/kubectl-orvane/NAME.
std::optional<std::string> inLibexecBeside(const std::string& directory, std::string_view name, int mode) {
  const std::string tail = std::string("/") + kFullProgramDirectory + "/" + std::string(name);
  // For the directory /usr/local/bin the second candidate begins /usr/local/bin/../libexec, the
  // installed layout.
  for (const std::string& candidate : {directory + tail, directory + "/.." + tail}) {
    if (::access(candidate.c_str(), mode) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> fullProgramOf(const std::string& frontPath) {
  return inLibexecBeside(directoryOf(frontPath), kProgramName, X_OK);
}

std::optional<std::string> frontProgramOf(const std::string& fullPath) {
  const std::string suffix = std::string("/") + kFullProgramDirectory + "/" + std::string(kProgramName);
  // Equal length is refused as well, since it would leave an empty base.
  if (fullPath.size() <= suffix.size() || !fullPath.ends_with(suffix)) return std::nullopt;
  const std::string base = fullPath.substr(0, fullPath.size() - suffix.size());
  // base/kubectl-orvane beside libexec, or base/bin/kubectl-orvane for an
  // installed prefix.
  for (const std::string& candidate :
       {base + "/" + std::string(kProgramName), base + "/bin/" + std::string(kProgramName)}) {
    if (executableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> runningExecutablePath() {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path without an error, so a completely filled buffer may hold a truncated
  // path and counts as failure.
  if (n < 0 || static_cast<std::size_t>(n) == buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace orvane::layout
