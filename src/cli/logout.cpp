/*
 * Undoes a login in the kubeconfig: the entries are taken out in memory, written back, and only
 * then reported. logoutMain holds a ConfigUpdate lock from before the load until after the commit,
 * and removeLoginEntries edits the loaded config in between without touching a file. Contexts go
 * first, because whether a user or cluster entry may go depends on the contexts that remain.
 * Refresh lock files are deleted last, using a copy of the config taken before the edit. Shell
 * completion of the cluster flag reads the same files through pathOptionsOf but takes no lock
 * here.
 */
#include "cli/logout.hpp"

#include <unistd.h>

#include <set>

#include "config/client_config_loader.hpp"
#include "credentials/refresh_lock.hpp"
#include "kubeconfig/config_update.hpp"
#include "kubeconfig/local_paths.hpp"
#include "platform/format.hpp"

namespace orvane::cli {
namespace {

using kubeconfig::EntryKind;

// A body that is not an object, a missing key and a value that is not a string all give an empty
// string, so callers test for empty instead of handling errors.
std::string textField(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return {};
  auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The name must not be empty: a context without the field reads as empty and would count as a user
// of it. Both callers keep to this, since contexts without a user are never selected and
// logoutMain rejects an empty cluster.
bool anyContextUses(const kubeconfig::Config& config, const char* key, const std::string& name) {
  for (const auto& [contextName, entry] : config.contexts) {
    if (textField(entry.body, key) == name) return true;
  }
  return false;
}

// An explicit path is set on top of what the environment gives; an empty one leaves the
// environment's choice in place.
kubeconfig::PathOptions pathOptionsOf(const std::string& kubeconfigPath) {
  auto paths = kubeconfig::PathOptions::fromEnvironment();
  if (!kubeconfigPath.empty()) paths.explicitFile = kubeconfigPath;
  return paths;
}

// Removes the refresh lock files of the removed users; one that cannot be
// removed is left for the next refresh, which takes it over.
void removeRefreshLocks(const kubeconfig::Config& before, const std::vector<std::string>& users) {
  // Without a lock directory there is nothing to delete, and logout still succeeds.
  auto directory = credentials::refreshLockDirectory();
  if (!directory) return;
  for (const auto& user : users) {
    // The lookup needs the config from before the removal, because the lock path is built from the
    // file the user entry came from. An entry without an origin has no such file and is skipped.
    auto entry = before.users.find(user);
    if (entry == before.users.end() || entry->second.origin.empty()) continue;
    auto file = kubeconfig::absolutePath(entry->second.origin);
    if (!file) continue;
    ::unlink(credentials::refreshLockPath(*directory, *file, user).c_str());
  }
}

Result<void> logoutMain(std::ostream& writer, const Command& command) {
  TRY_ASSIGN(auto cluster, command.getString("cluster"));
  TRY_ASSIGN(auto user, command.getString("user"));
  TRY_ASSIGN(auto kubeconfigPath, command.getString("kubeconfig"));
  // An empty value counts as not given. Checking here means that a forgotten flag fails before the
  // kubeconfig is locked.
  if (cluster.empty()) return fail(format("the --%s flag was not specified", "cluster"));

  // The lock is taken before loading, so that the edit is based on the content that the commit
  // replaces.
  auto update = kubeconfig::ConfigUpdate::lock(pathOptionsOf(kubeconfigPath));
  if (!update) return fail(errorf("unable to modify config: %v", update.error()));
  auto config = update->load();
  if (!config) return fail(errorf("unable to get starting configuration: %v", config.error()));
  // A real copy, not a reference: removeLoginEntries erases the user entries whose origins
  // removeRefreshLocks needs later.
  const kubeconfig::Config before = *config;
  // A failure returns here, before the commit, so nothing is written when no context matches.
  TRY_ASSIGN(auto removed, removeLoginEntries(*config, cluster, user));
  if (auto written = update->commit(*config); !written)
    return fail(errorf("unable to modify config: %v", written.error()));
  // The kubeconfig is written by now, so its lock need not be held while lock files are deleted
  // and results printed.
  update->unlock();
  removeRefreshLocks(before, removed.users);

  for (const auto& name : removed.contexts) writer << format("Removed context %s\n", name);
  for (const auto& name : removed.users) writer << format("Removed user %s\n", name);
  for (const auto& name : removed.clusters) writer << format("Removed cluster %s\n", name);
  if (!removed.unsetContext.empty()) writer << format("Unset current context %s\n", removed.unsetContext);
  return ok();
}

}  // namespace

// The flags default to empty strings, which logoutMain reads as not given; it also reports a
// missing cluster itself when the command runs.
std::unique_ptr<Command> NewLogoutCommand(std::ostream& writer) {
  auto command = std::make_unique<Command>(
      "logout",
      "Remove the kubeconfig entries a login wrote for a cluster: its context, its user and, when no other "
      "context uses it, the cluster");
  command->setArgs(noArgs());
  command->setExample(
      "  # Remove the context, user and cluster that 'kubectl orvane login --cluster prod' wrote\n"
      "  kubectl orvane logout --cluster prod\n\n"
      "  # Only the entries of one user, from a kubeconfig file of your own\n"
      "  kubectl orvane logout --cluster prod --user alice --kubeconfig ~/prod.kubeconfig");
  command->setOut(writer);
  command->addString("cluster", "", "Specifies the cluster whose login entries are removed");
  command->addString("user", "",
                     "(Optional) Removes only the entries of this user; all users of the cluster otherwise");
  command->addString("kubeconfig", "", "(Optional) Specifies the kubeconfig file to remove the entries from");
  command->setFlagCompletion("cluster", completeContextClusters);
  command->setRun(
      [&writer](Command& self, const std::vector<std::string>&) { return logoutMain(writer, self); });
  return command;
}

Result<LogoutRemoval> removeLoginEntries(kubeconfig::Config& config, const std::string& cluster,
                                         const std::string& user) {
  LogoutRemoval removed;
  std::set<std::string> users;
  for (auto it = config.contexts.begin(); it != config.contexts.end();) {
    const std::string contextUser = textField(it->second.body, "user");
    // The name and both fields must agree. For cluster prod, a context prod-alice with user alice
    // matches, while one named work with the same fields stays. The test for an empty user keeps
    // out a context named "prod-" that has no user.
    const bool ours = textField(it->second.body, "cluster") == cluster && !contextUser.empty() &&
                      it->first == cluster + "-" + contextUser && (user.empty() || contextUser == user);
    if (!ours) {
      ++it;
      continue;
    }
    removed.contexts.push_back(it->first);
    users.insert(contextUser);
    // This must come before the erase below, which destroys the name being compared.
    if (config.currentContext == it->first) {
      removed.unsetContext = config.currentContext;
      config.currentContext.clear();
    }
    it = config.contexts.erase(it);
  }
  // Nothing has been erased at this point, so the config is unchanged when this fails.
  if (removed.contexts.empty()) {
    // The clusters there are login entries of, as login names those of its configuration.
    std::vector<std::string> names;
    for (const auto& [name, entry] : config.contexts) {
      const std::string contextCluster = textField(entry.body, "cluster");
      const std::string contextUser = textField(entry.body, "user");
      if (!contextUser.empty() && name == contextCluster + "-" + contextUser) names.push_back(contextCluster);
    }
    const std::string hint = config::clusterChoiceHint("the kubeconfig's login entries", names);
    if (user.empty())
      return fail(Error(format("no context of cluster %q was written by a login", cluster)).withHint(hint));
    return fail(Error(format("no context of cluster %q and user %q was written by a login", cluster, user))
                    .withHint(hint));
  }
  // Only remaining contexts are searched now. A user still in use is kept, and one without an
  // entry erases nothing, so neither is reported as removed.
  for (const auto& name : users) {
    if (anyContextUses(config, "user", name) || config.users.erase(name) == 0) continue;
    removed.users.push_back(name);
  }
  // After removing only alice from prod, a remaining context prod-bob still names the cluster, so
  // its entry stays.
  if (!anyContextUses(config, "cluster", cluster) && config.clusters.erase(cluster) > 0)
    removed.clusters.push_back(cluster);
  return removed;
}

Completions completeContextClusters(Command& command, const std::vector<std::string>&,
                                    std::string_view toComplete) {
  Completions completions;
  completions.directive = kShellCompDirectiveNoFileComp;
  auto kubeconfigPath = command.getString("kubeconfig");
  auto config = kubeconfig::loadConfig(pathOptionsOf(kubeconfigPath ? *kubeconfigPath : std::string()));
  // An unreadable kubeconfig gives no candidates rather than an error in the user's shell.
  if (!config) return completions;
  std::set<std::string> seen;
  for (const auto& [name, entry] : config->contexts) {
    const std::string cluster = textField(entry.body, "cluster");
    // Several contexts can share a cluster; the failed insert drops the repeats. An empty prefix
    // matches every named cluster.
    if (cluster.empty() || !cluster.starts_with(toComplete) || !seen.insert(cluster).second) continue;
    completions.candidates.push_back({cluster, ""});
  }
  return completions;
}

}  // namespace orvane::cli
