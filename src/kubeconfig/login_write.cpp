/*
 * Records a login by loading the merged configuration, putting the entries into it and, in write
 * mode, committing it under the lock taken before the load.
 */
#include "kubeconfig/login_write.hpp"

#include <optional>

#include "kubeconfig/config_update.hpp"

namespace orvane::kubeconfig {

PathOptions LoginTarget::pathsFrom(PathOptions paths) const {
  // An empty KubeConfigPath keeps the explicit file that `paths` already has.
  if (!KubeConfigPath.empty()) paths.explicitFile = KubeConfigPath;
  return paths;
}

Result<Config> writeLoginEntries(const PathOptions& paths, const LoginEntries& entries, LoginWriteMode mode) {
  std::optional<ConfigUpdate> update;
  if (mode == LoginWriteMode::write) {
    TRY_ASSIGN(update, ConfigUpdate::lock(paths));
  }
  auto config = update ? update->load() : loadConfig(paths);
  if (!config) return fail(config.error().withDetail(StartingConfigUnreadable{}));
  putLoginEntries(*config, entries);
  if (update) TRY(update->commit(*config));
  return config;
}

}  // namespace orvane::kubeconfig
