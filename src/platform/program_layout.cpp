#include "credentials/program_layout.hpp"

#include <unistd.h>

#include <array>
#include <string_view>

namespace orvane::credentials {
namespace {

constexpr std::string_view kProgramName = "kubectl-orvane";

std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool executableFile(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> fullProgramOf(const std::string& frontPath) {
  const std::string directory = directoryOf(frontPath);
  const std::string tail = std::string("/") + kFullProgramDirectory + "/" + std::string(kProgramName);
  for (const std::string& candidate : {directory + tail, directory + "/.." + tail}) {
    if (executableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> frontProgramOf(const std::string& fullPath) {
  const std::string suffix = std::string("/") + kFullProgramDirectory + "/" + std::string(kProgramName);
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
  if (n < 0 || static_cast<std::size_t>(n) == buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace orvane::credentials
