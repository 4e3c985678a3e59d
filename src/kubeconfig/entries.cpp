/*
 * Builds the JSON bodies of user, cluster and context entries from plain values and records one
 * login in a Config. The builders do no I/O and return fresh objects. A caller makes the user body
 * first and hands it over in LoginEntries; putLoginEntries then derives the cluster and context
 * bodies itself, so the context names exactly the entries it stored.
 */
#include "kubeconfig/entries.hpp"

#include "platform/base64.hpp"
#include "platform/format.hpp"

namespace orvane::kubeconfig {

AuthInfo execAuthInfo(const ExecConfig& exec) {
  // Stays null when there are no variables; the first push_back turns the null into a list.
  nlohmann::json env = nullptr;
  for (const auto& [name, value] : exec.env) env.push_back({{"name", name}, {"value", value}});
  nlohmann::json body = {{"command", exec.command},
                         {"args", exec.args.empty() ? nlohmann::json(nullptr) : nlohmann::json(exec.args)},
                         {"env", std::move(env)},
                         {"provideClusterInfo", exec.provideClusterInfo}};
  if (!exec.apiVersion.empty()) body["apiVersion"] = exec.apiVersion;
  if (!exec.installHint.empty()) body["installHint"] = exec.installHint;
  if (!exec.interactiveMode.empty()) body["interactiveMode"] = exec.interactiveMode;
  return {{"exec", std::move(body)}};
}

AuthInfo tokenAuthInfo(const std::string& token) {
  return {{"token", token}};
}

AuthInfo authProviderAuthInfo(const std::string& name, const std::map<std::string, std::string>& settings) {
  return {{"auth-provider", {{"name", name}, {"config", settings}}}};
}

nlohmann::json clusterBody(const std::string& server, const std::string& certificateAuthorityData) {
  nlohmann::json body = {{"server", server}};
  if (!certificateAuthorityData.empty())
    body["certificate-authority-data"] = base64::encode(certificateAuthorityData);
  return body;
}

nlohmann::json contextBody(const std::string& cluster, const std::string& user) {
  return {{"cluster", cluster}, {"user", user}};
}

void putLoginEntries(Config& config, const LoginEntries& entries) {
  config.put(EntryKind::user, entries.userName, entries.user);
  // Without a cluster the existing contexts and the current context stay untouched.
  if (!entries.cluster) return;
  const auto& cluster = *entries.cluster;
  config.put(EntryKind::cluster, cluster.name, clusterBody(cluster.server, cluster.certificateAuthorityData));
  // Cluster "prod" and user "ann" give the context "prod-ann".
  const std::string contextName = format("%s-%s", cluster.name, entries.userName);
  config.put(EntryKind::context, contextName, contextBody(cluster.name, entries.userName));
  config.currentContext = contextName;
}

}  // namespace orvane::kubeconfig
