// The kubeconfig entries of a login through the identity service: a cluster
// entry, a user entry (a bearer token for the cluster, or an exec entry that
// makes kubectl run a command for one) and a context "CLUSTER-USER" that
// becomes current. Each entry replaces any entry of the same kind and name as
// a whole; everything else in the kubeconfig stays as it was.
#pragma once

#include <optional>
#include <string>

#include "kubeconfig/config.hpp"
#include "kubeconfig/entries.hpp"
#include "kubeconfig/login_write.hpp"
#include "kubeconfig/path_options.hpp"
#include "platform/error.hpp"

namespace orvane::identity {

// Distinguished errors of an exec entry that lacks what kubectl needs (the
// client facade returns them bare, this writer wraps them).
// "missing command to execute credential plugin"
const Error& ErrMissingExecCommand();
// "missing credential plugin installation hint"
const Error& ErrMissingInstallHint();

// The target of one write (this module's own record; the provider logins
// have theirs in credentials/).
// ClusterName also names the audience of the cluster's tokens.
struct KubeConfigInfo : kubeconfig::LoginTarget {
  // The cluster's CA as standard base64 text of a PEM bundle; may be empty.
  std::string ClusterCACert;
  // Build the result in memory only: read the kubeconfig, write nothing.
  bool SkipConfigWrite = false;

  // The common write: puts `user` under User, a new cluster entry (server
  // and, when ClusterCACert is not empty, its decoded bytes as CA data) under
  // ClusterName and a context "CLUSTER-USER" made current into the starting
  // configuration of `paths` (KubeConfigPath as the explicit file when set),
  // and unless SkipConfigWrite writes it back under kubectl's lock files.
  // Returns the whole resulting configuration. Fails with "user config (auth
  // info) undefined" without a user entry, "unable to get starting
  // kubeconfig: ..." when the files cannot be read, "certificate for cluster
  // "NAME" is not base64 encoded: ..." for a bad CA; a failure to lock or
  // write is returned as the kubeconfig layer reports it. Nothing is written
  // unless everything before the write succeeded.
  Result<kubeconfig::Config> modifyKubeConfig(
      const std::optional<kubeconfig::AuthInfo>& user,
      kubeconfig::PathOptions paths = kubeconfig::PathOptions::fromEnvironment()) const;
};

// What both forms of user entry offer.
class UserCreds {
 public:
  virtual ~UserCreds() = default;
  // Writes the entries (see KubeConfigInfo::modifyKubeConfig) and returns the
  // resulting configuration.
  virtual Result<kubeconfig::Config> ModifyKubeConfig(
      kubeconfig::PathOptions paths = kubeconfig::PathOptions::fromEnvironment()) const = 0;
};

// A user entry that holds a bearer token for the cluster.
struct UserTokenCreds : KubeConfigInfo, UserCreds {
  std::string BearerToken;

  // Fails before reading anything with "unable to modify kubeconfig as
  // invalid Qen user credentials found: bearer token is not present" without
  // a token; a failure of the write reads "unable to modify kubeconfig: ...".
  Result<kubeconfig::Config> ModifyKubeConfig(
      kubeconfig::PathOptions paths = kubeconfig::PathOptions::fromEnvironment()) const override;
};

// A user entry that makes kubectl run ExecCommand with the single argument
// "--audience=CLUSTER" (client.authentication.k8s.io/v1, interactive mode
// "Never", no environment, no cluster information).
struct UserExecCreds : KubeConfigInfo, UserCreds {
  std::string ExecCommand;
  // Shown by kubectl when ExecCommand cannot be found.
  std::string InstallHint;

  // Fails before reading anything with "unable to modify kubeconfig: missing
  // command to execute credential plugin" or "...: missing credential plugin
  // installation hint"; a failure of the write reads "unable to modify
  // kubeconfig: ...".
  Result<kubeconfig::Config> ModifyKubeConfig(
      kubeconfig::PathOptions paths = kubeconfig::PathOptions::fromEnvironment()) const override;
};

}  // namespace orvane::identity
