// Which kubeconfig files are in effect, with kubectl's rules.
#pragma once

#include <string>
#include <vector>

namespace orvane::kubeconfig {

struct PathOptions {
  // The user's default file, $HOME/.kube/config (empty when HOME is unset).
  std::string globalFile;
  // The files listed in KUBECONFIG, in order, empty items and repeats dropped.
  std::vector<std::string> envVarFiles;
  // One file chosen explicitly; when set it is the only file in effect.
  std::string explicitFile;

  // The default options of this process: KUBECONFIG and HOME from the environment.
  static PathOptions fromEnvironment();
  // Options for a KUBECONFIG value and a home directory (either may be empty).
  static PathOptions fromValues(const std::string& kubeconfigVariable, const std::string& home);

  // The files read, first one winning: the explicit file, else the KUBECONFIG
  // files, else the default file.
  std::vector<std::string> loadingPrecedence() const;

  // The file that receives new entries and the current context, as `kubectl
  // config` chooses it: the explicit file; else the only KUBECONFIG file; else
  // the first KUBECONFIG file that exists, or the last one when none does;
  // else the default file.
  std::string defaultFilename() const;
};

}  // namespace orvane::kubeconfig
