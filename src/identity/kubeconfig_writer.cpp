/*
 * Turns a login's target and credentials into kubeconfig entries. Both ModifyKubeConfig methods
 * first check their own fields, build a user entry from a bearer token or an exec command, and
 * hand it to the shared modifyKubeConfig, which decodes the CA and leaves the merge and the write
 * to writeLoginEntries.
 */
#include "identity/kubeconfig_writer.hpp"

#include "kubeconfig/login_write.hpp"
#include "platform/base64.hpp"
#include "platform/format.hpp"

namespace orvane::identity {
namespace {

constexpr const char* kExecAPIVersion = "client.authentication.k8s.io/v1";
constexpr const char* kExecInteractiveMode = "Never";

}  // namespace

const Error& ErrMissingExecCommand() {
  static const Error err("missing command to execute credential plugin");
  return err;
}

const Error& ErrMissingInstallHint() {
  static const Error err("missing credential plugin installation hint");
  return err;
}

// Both checks come before the kubeconfig is touched, so a missing user or a bad CA leaves the
// files as they were.
Result<kubeconfig::Config> KubeConfigInfo::modifyKubeConfig(const std::optional<kubeconfig::AuthInfo>& user,
                                                            kubeconfig::PathOptions paths) const {
  if (!user) return fail("user config (auth info) undefined");
  auto caData = base64::decode(ClusterCACert);
  if (!caData) {
    return fail(errorf("certificate for cluster %q is not base64 encoded: %w", ClusterName, caData.error()));
  }
  auto config = kubeconfig::writeLoginEntries(
      pathsFrom(std::move(paths)),
      {User, *user, kubeconfig::LoginEntries::Cluster{ClusterName, ClusterServer, *caData}},
      SkipConfigWrite ? kubeconfig::LoginWriteMode::inMemory : kubeconfig::LoginWriteMode::write);
  // Only an unreadable starting file gets this prefix; lock and write failures pass through
  // unchanged, and the calling method adds its own prefix to either.
  if (!config && errorAs<kubeconfig::StartingConfigUnreadable>(config.error()))
    return fail(errorf("unable to get starting kubeconfig: %w", config.error()));
  return config;
}

Result<kubeconfig::Config> UserTokenCreds::ModifyKubeConfig(kubeconfig::PathOptions paths) const {
  if (BearerToken.empty()) {
    return fail(errorf("unable to modify kubeconfig as invalid Qen user credentials found: %w",
                       Error("bearer token is not present")));
  }
  auto config = modifyKubeConfig(kubeconfig::tokenAuthInfo(BearerToken), std::move(paths));
  if (!config) return fail(errorf("unable to modify kubeconfig: %w", config.error()));
  return config;
}

Result<kubeconfig::Config> UserExecCreds::ModifyKubeConfig(kubeconfig::PathOptions paths) const {
  if (ExecCommand.empty()) return fail(errorf("unable to modify kubeconfig: %w", ErrMissingExecCommand()));
  if (InstallHint.empty()) return fail(errorf("unable to modify kubeconfig: %w", ErrMissingInstallHint()));
  kubeconfig::ExecConfig exec;
  exec.apiVersion = kExecAPIVersion;
  exec.command = ExecCommand;
  // The cluster name doubles as the token audience, so renaming the entry also changes which
  // audience the plugin is asked for.
  exec.args = {"--audience=" + ClusterName};
  exec.installHint = InstallHint;
  exec.interactiveMode = kExecInteractiveMode;
  exec.provideClusterInfo = false;
  auto config = modifyKubeConfig(kubeconfig::execAuthInfo(exec), std::move(paths));
  if (!config) return fail(errorf("unable to modify kubeconfig: %w", config.error()));
  return config;
}

}  // namespace orvane::identity
