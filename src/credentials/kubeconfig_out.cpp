#include "credentials/kubeconfig_out.hpp"

#include <iostream>

#include "kubeconfig/config.hpp"
#include "kubeconfig/config_update.hpp"
#include "kubeconfig/kubeconfig_file.hpp"
#include "kubeconfig/login_write.hpp"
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

bool isSecretFlag(std::string_view name) {
  for (const auto& secret : kSecretFlagVariables) {
    if (secret.flag == name) return true;
  }
  return false;
}

// The member `key` of `value` when `value` is an object that has one. Looked
// up in the object's map itself: g++ 12 at -O2 and above cannot see that the
// iterators of nlohmann::json's own find() point at a value and reports null
// dereferences inside the library's header.
nlohmann::json* member(nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto& object = value.get_ref<nlohmann::json::object_t&>();
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &found->second;
}

// `user` with its secrets replaced: the bearer token, the secret flags of the
// exec arguments, every variable of the exec entry (it carries only secrets)
// and the secret settings of an auth provider, which use the flags' names.
kubeconfig::AuthInfo redactSecrets(kubeconfig::AuthInfo user) {
  const std::string placeholder(kRedactedSecret);
  if (nlohmann::json* token = member(user, "token")) *token = placeholder;
  if (nlohmann::json* exec = member(user, "exec")) {
    if (nlohmann::json* args = member(*exec, "args"); args != nullptr && args->is_array()) {
      for (auto& argument : args->get_ref<nlohmann::json::array_t&>()) {
        if (!argument.is_string()) continue;
        auto& text = argument.get_ref<std::string&>();
        const auto equals = text.find('=');
        if (text.starts_with("--") && equals != std::string::npos &&
            isSecretFlag(std::string_view(text).substr(2, equals - 2)))
          text = text.substr(0, equals + 1) + placeholder;
      }
    }
    if (nlohmann::json* env = member(*exec, "env"); env != nullptr && env->is_array()) {
      for (auto& variable : env->get_ref<nlohmann::json::array_t&>()) {
        if (nlohmann::json* value = member(variable, "value")) *value = placeholder;
      }
    }
  }
  if (nlohmann::json* provider = member(user, "auth-provider")) {
    if (nlohmann::json* settings = member(*provider, "config")) {
      for (auto& [name, value] : settings->get_ref<nlohmann::json::object_t&>()) {
        if (isSecretFlag(name)) value = placeholder;
      }
    }
  }
  return user;
}

}  // namespace

Result<void> printKubeConfigEntries(std::ostream& out, const KubeConfigInfo& info,
                                    const kubeconfig::AuthInfo& authInfo) {
  // The entries go through the same steps as a write, into an empty
  // configuration that lives only here.
  kubeconfig::Config config;
  kubeconfig::LoginEntries entries{info.User, redactSecrets(authInfo), std::nullopt};
  if (!info.UserEntryOnly) populateCluster(entries, info);
  kubeconfig::putLoginEntries(config, entries);

  auto file = kubeconfig::KubeconfigFile::parse("", "");
  if (!file) return fail(errorf("unable to print the kubeconfig entries: %v", file.error()));
  for (const auto kind :
       {kubeconfig::EntryKind::cluster, kubeconfig::EntryKind::user, kubeconfig::EntryKind::context}) {
    for (const auto& [name, entry] : config.entries(kind)) file->putEntry(kind, name, entry.body);
  }
  if (!config.currentContext.empty()) file->setCurrentContext(config.currentContext);
  out << file->serialize() << std::flush;
  if (!out) return fail("unable to print the kubeconfig entries");
  return ok();
}

Result<void> modifyKubeConfig(const KubeConfigInfo& info, const std::optional<kubeconfig::AuthInfo>& authInfo,
                              kubeconfig::PathOptions paths) {
  if (!authInfo) return fail("user config (auth info) undefined");
  if (info.DryRun)
    return printKubeConfigEntries(info.DryRunOutput ? *info.DryRunOutput : std::cout, info, *authInfo);
  kubeconfig::LoginEntries entries{info.User, *authInfo, std::nullopt};
  // populateContext happens with the cluster: the context joins it to the user.
  if (!info.UserEntryOnly) populateCluster(entries, info);
  auto written = kubeconfig::writeLoginEntries(info.pathsFrom(std::move(paths)), entries);
  if (!written) {
    if (errorAs<kubeconfig::StartingConfigUnreadable>(written.error()))
      return fail(errorf("unable to get starting configuration: %v", written.error()));
    return fail(modifyError(written.error()));
  }
  return ok();
}

Result<void> checkKubeConfigDestination(const std::string& kubeConfigPath, kubeconfig::PathOptions paths,
                                        std::chrono::milliseconds lockWait) {
  if (!kubeConfigPath.empty()) paths.explicitFile = kubeConfigPath;
  auto update = kubeconfig::ConfigUpdate::lock(paths, lockWait);
  if (!update) return fail(modifyError(update.error()));
  if (auto read = update->readFiles(); !read)
    return fail(errorf("unable to get starting configuration: %v", read.error()));
  return ok();
}

std::string writtenKubeConfigLine(const std::string& kubeConfigPath, const std::string& context,
                                  kubeconfig::PathOptions paths) {
  if (!kubeConfigPath.empty()) paths.explicitFile = kubeConfigPath;
  std::string file = paths.defaultFilename();
  // The context may have stayed in another file of KUBECONFIG that held it.
  if (auto found = kubeconfig::findEntry(paths, kubeconfig::EntryKind::context, context);
      found && *found && !(*found)->origin.empty())
    file = (*found)->origin;
  return format("Kubeconfig written to %s; current context: %s\n", file, context);
}

}  // namespace orvane::credentials
