// Builders for the entry bodies that logins write, in kubectl's JSON form.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kubeconfig/config.hpp"

namespace orvane::kubeconfig {

// A user (auth info) entry body.
using AuthInfo = nlohmann::json;

// An exec credential plugin that kubectl runs for a token.
struct ExecConfig {
  std::string apiVersion;
  std::string command;
  std::vector<std::string> args;
  std::string installHint;      // left out when empty
  std::string interactiveMode;  // left out when empty
  bool provideClusterInfo = false;
  // Variables kubectl sets for the plugin, as name and value, in order; none:
  // written as null.
  std::vector<std::pair<std::string, std::string>> env;
};

// A user entry that holds only the exec plugin.
AuthInfo execAuthInfo(const ExecConfig& exec);
// A user entry that holds only a bearer token.
AuthInfo tokenAuthInfo(const std::string& token);
// A user entry that holds only kubectl's built-in auth provider `name` with its settings.
AuthInfo authProviderAuthInfo(const std::string& name, const std::map<std::string, std::string>& settings);

// A cluster entry body: the server and, when not empty, the CA certificate
// data (raw bytes, written base64-encoded as kubectl does).
nlohmann::json clusterBody(const std::string& server, const std::string& certificateAuthorityData);
// A context entry body naming a cluster and a user, without namespace.
nlohmann::json contextBody(const std::string& cluster, const std::string& user);

// What one login records: a user entry and, unless only the user entry is
// wanted, a cluster entry and a context "CLUSTER-USER" made current.
struct LoginEntries {
  std::string userName;
  AuthInfo user;
  struct Cluster {
    std::string name;
    std::string server;
    std::string certificateAuthorityData;  // raw bytes; may be empty
  };
  std::optional<Cluster> cluster;
};

// Puts the entries of a login into `config`, each replacing any entry of the
// same kind and name as a whole.
void putLoginEntries(Config& config, const LoginEntries& entries);

}  // namespace orvane::kubeconfig
