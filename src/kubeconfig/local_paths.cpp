/*
 * Rewrites the file paths inside cluster and user bodies in place, in two directions. Resolving
 * joins relative paths to the directory of the file they were read from; relativizing shortens
 * paths for the file they go to. The second direction anchors relative paths at the current
 * directory, so entries read from elsewhere must be resolved first. Helpers hand around pointers
 * into the JSON, with nullptr for a value to leave alone.
 */
#include "kubeconfig/local_paths.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/format.hpp"

namespace orvane::kubeconfig {
namespace {

constexpr const char* kClusterPathKeys[] = {"certificate-authority"};
constexpr const char* kUserPathKeys[] = {"client-certificate", "client-key", "tokenFile"};

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string::npos ? path.size() : slash;
    // Drops empty parts, so "/home//ann/" gives "home" and "ann".
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

bool isAbsolute(const std::string& path) {
  return !path.empty() && path.front() == '/';
}

// Go's filepath.Rel for two clean absolute paths.
std::string relativeTo(const std::string& base, const std::string& target) {
  // From /home/ann/.kube to /home/ann/certs/ca.pem two parts are common, so one ".." and the rest
  // give "../certs/ca.pem". Equal paths give ".".
  const auto baseParts = splitPath(base);
  const auto targetParts = splitPath(target);
  std::size_t common = 0;
  while (common < baseParts.size() && common < targetParts.size() &&
         baseParts[common] == targetParts[common]) {
    ++common;
  }
  std::string rel;
  for (std::size_t i = common; i < baseParts.size(); ++i) rel += rel.empty() ? ".." : "/..";
  for (std::size_t i = common; i < targetParts.size(); ++i) {
    if (!rel.empty()) rel += '/';
    rel += targetParts[i];
  }
  return rel.empty() ? "." : rel;
}

// The result points into `object`, so writing through it edits the entry.
std::string* stringField(nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  auto* text = it->get_ptr<std::string*>();
  return text->empty() ? nullptr : text;
}

std::string* execCommand(nlohmann::json& user) {
  if (!user.is_object()) return nullptr;
  auto exec = user.find("exec");
  if (exec == user.end()) return nullptr;
  std::string* command = stringField(*exec, "command");
  if (command == nullptr || command->find('/') == std::string::npos) return nullptr;
  return command;
}

// An absolute path is left exactly as written, not even cleaned. With base /home/ann/.kube,
// "../ca.pem" becomes /home/ann/ca.pem.
void resolveOne(std::string* path, const std::string& base) {
  if (path != nullptr && !isAbsolute(*path)) *path = cleanPath(base + "/" + *path);
}

enum class Kind { file, executable };

Result<void> relativizeOne(std::string* path, const std::string& base, Kind kind) {
  if (path == nullptr) return ok();
  TRY_ASSIGN(const std::string absolute, absolutePath(*path));
  const std::string rel = relativeTo(cleanPath(base), absolute);
  // The slash in the test keeps a name such as "..data" inside the base from being taken for a
  // climb. With base /home/ann/.kube, the file /etc/ca.pem stays absolute, and the executable
  // /home/ann/.kube/helper becomes "./helper".
  if (rel == ".." || rel.starts_with("../")) {
    *path = absolute;
  } else if (kind == Kind::executable && rel.find('/') == std::string::npos) {
    *path = "./" + rel;
  } else {
    *path = rel;
  }
  return ok();
}

}  // namespace

Result<std::string> absolutePath(const std::string& path) {
  if (isAbsolute(path)) return cleanPath(path);
  // getcwd fails when the directory's path does not fit, and that becomes an error here.
  std::vector<char> buffer(4096);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    return fail(format("unable to determine the current directory: %s", std::strerror(errno)));
  }
  return cleanPath(std::string(buffer.data()) + "/" + path);
}

std::string directoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // For "/config" the part before the slash would be empty, which does not name the root.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void resolveClusterPaths(nlohmann::json& cluster, const std::string& baseDirectory) {
  for (const char* key : kClusterPathKeys) resolveOne(stringField(cluster, key), baseDirectory);
}

void resolveUserPaths(nlohmann::json& user, const std::string& baseDirectory) {
  for (const char* key : kUserPathKeys) resolveOne(stringField(user, key), baseDirectory);
  // A command without "/" is looked up on PATH and stays as it is.
  resolveOne(execCommand(user), baseDirectory);
}

Result<void> relativizeClusterPaths(nlohmann::json& cluster, const std::string& baseDirectory) {
  for (const char* key : kClusterPathKeys)
    TRY(relativizeOne(stringField(cluster, key), baseDirectory, Kind::file));
  return ok();
}

Result<void> relativizeUserPaths(nlohmann::json& user, const std::string& baseDirectory) {
  // Stops at the first failure, with the paths before it already rewritten.
  for (const char* key : kUserPathKeys) TRY(relativizeOne(stringField(user, key), baseDirectory, Kind::file));
  return relativizeOne(execCommand(user), baseDirectory, Kind::executable);
}

}  // namespace orvane::kubeconfig
