#include "credentials/kubeconfig_out.hpp"

#include "kubeconfig/config_update.hpp"
#include "platform/format.hpp"

namespace orvane::credentials {
namespace {

// A new cluster entry with the server and, when given, the CA data.
void populateCluster(kubeconfig::LoginEntries& entries, const KubeConfigInfo& info) {
  entries.cluster =
      kubeconfig::LoginEntries::Cluster{info.ClusterName, info.ClusterServer, info.ClusterCACert};
}

// A failure to change the kubeconfig, with advice when the user may not write it.
Error modifyError(const Error& cause) {
  auto err = errorf("unable to modify config: %v", cause);
  if (!isError(cause, ErrPermission())) return err;
  return err.withHint(
      "This user may not write the kubeconfig file or its directory. Fix their permissions, or keep the "
      "entries in a kubeconfig of your own with --kubeconfig FILE (or the KUBECONFIG variable).");
}

}  // namespace

Result<void> modifyKubeConfig(const KubeConfigInfo& info, const std::optional<kubeconfig::AuthInfo>& authInfo,
                              kubeconfig::PathOptions paths) {
  if (!authInfo) return fail("user config (auth info) undefined");
  if (!info.KubeConfigPath.empty()) paths.explicitFile = info.KubeConfigPath;

  // The lock files are taken before the read, so that no other writer can
  // slip in between the read and the write.
  auto update = kubeconfig::ConfigUpdate::lock(paths);
  if (!update) return fail(modifyError(update.error()));
  auto config = update->load();
  if (!config) return fail(errorf("unable to get starting configuration: %v", config.error()));

  kubeconfig::LoginEntries entries{info.User, *authInfo, std::nullopt};
  // populateContext happens with the cluster: the context joins it to the user.
  if (!info.UserEntryOnly) populateCluster(entries, info);
  kubeconfig::putLoginEntries(*config, entries);

  if (auto written = update->commit(*config); !written) {
    return fail(modifyError(written.error()));
  }
  return ok();
}

Result<void> checkKubeConfigDestination(const std::string& kubeConfigPath, kubeconfig::PathOptions paths,
                                        std::chrono::milliseconds lockWait) {
  if (!kubeConfigPath.empty()) paths.explicitFile = kubeConfigPath;
  auto update = kubeconfig::ConfigUpdate::lock(paths, lockWait);
  if (!update) return fail(modifyError(update.error()));
  if (auto config = update->load(); !config)
    return fail(errorf("unable to get starting configuration: %v", config.error()));
  return ok();
}

std::string writtenKubeConfigLine(const std::string& kubeConfigPath, const std::string& context,
                                  kubeconfig::PathOptions paths) {
  if (!kubeConfigPath.empty()) paths.explicitFile = kubeConfigPath;
  std::string file = paths.defaultFilename();
  // The context may have stayed in another file of KUBECONFIG that held it.
  if (auto config = kubeconfig::loadConfig(paths); config) {
    if (auto found = config->contexts.find(context);
        found != config->contexts.end() && !found->second.origin.empty())
      file = found->second.origin;
  }
  return format("Kubeconfig written to %s; current context: %s\n", file, context);
}

}  // namespace orvane::credentials
