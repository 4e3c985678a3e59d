/*
 * Works out the kubeconfig files to read and the one file to write from KUBECONFIG, the home
 * directory and an explicit choice. fromEnvironment() feeds fromValues(), which splits text and
 * does not touch the disk. Both queries then prefer the explicit file, the KUBECONFIG list and the
 * default file in that order; defaultFilename() alone checks which files exist.
 */
#include "kubeconfig/path_options.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "platform/files.hpp"

namespace orvane::kubeconfig {
namespace {

bool exists(const std::string& path) {
  struct stat info {};
  // Any failure of stat counts as absent, a directory that cannot be searched included.
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

PathOptions PathOptions::fromEnvironment() {
  return fromValues(files::getEnv("KUBECONFIG").value_or(""), files::getEnv("HOME").value_or(""));
}

PathOptions PathOptions::fromValues(const std::string& kubeconfigVariable, const std::string& home) {
  PathOptions options;
  if (!home.empty()) options.globalFile = home + "/.kube/config";
  std::size_t start = 0;
  while (start <= kubeconfigVariable.size()) {
    const auto colon = kubeconfigVariable.find(':', start);
    const auto end = colon == std::string::npos ? kubeconfigVariable.size() : colon;
    std::string item = kubeconfigVariable.substr(start, end - start);
    // The value ":a::b:a" gives the files a and b.
    if (!item.empty() && std::find(options.envVarFiles.begin(), options.envVarFiles.end(), item) ==
                             options.envVarFiles.end()) {
      options.envVarFiles.push_back(std::move(item));
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return options;
}

std::vector<std::string> PathOptions::loadingPrecedence() const {
  if (!explicitFile.empty()) return {explicitFile};
  if (!envVarFiles.empty()) return envVarFiles;
  if (!globalFile.empty()) return {globalFile};
  return {};
}

std::string PathOptions::defaultFilename() const {
  if (!explicitFile.empty()) return explicitFile;
  if (!envVarFiles.empty()) {
    if (envVarFiles.size() == 1) return envVarFiles.front();
    for (const auto& file : envVarFiles) {
      if (exists(file)) return file;
    }
    return envVarFiles.back();
  }
  return globalFile;
}

}  // namespace orvane::kubeconfig
