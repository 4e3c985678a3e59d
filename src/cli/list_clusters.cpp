/*
 * Lists the clusters of a login configuration, which may be one centralized document or a series
 * of ClientConfig documents. listClustersMain tries the centralized reading first when a path is
 * given; if that yields nothing, parseListClustersFlags and populateClustersList load the
 * documents and listClusters prints them. Each stage puts its own words in front of an error, so
 * the final message tells the path it took.
 */
#include "cli/list_clusters.hpp"

#include "cli/login_centralized.hpp"
#include "config/client_config_loader.hpp"
#include "config/validation.hpp"
#include "platform/format.hpp"

namespace orvane::cli {

std::unique_ptr<Command> NewListClustersCommand(std::ostream& writer, const Environment& environment) {
  auto command = std::make_unique<Command>(
      "listclusters", "Lists available clusters in configuration file that user can authenticate to");
  command->setExample(
      "  # List the clusters of the login configuration at the default path\n"
      "  kubectl orvane listclusters\n\n"
      "  # List the clusters of another login configuration\n"
      "  kubectl orvane listclusters --login-config ./kubectl-orvane-config.yaml");
  command->setOut(writer);
  command->addString(
      "login-config", "",
      "(Optional) Specifies the configuration YAML file for login. Can be a file path or a URL");
  // The HTTP client is asked for when the command runs, not when it is built.
  command->setRun([&writer, &environment](Command& self, const std::vector<std::string>& args) {
    return listClustersMain(writer, self, args, environment.httpClient(), environment.makeHttpClient);
  });
  return command;
}

Result<void> listClustersMain(std::ostream& writer, const Command& command, const std::vector<std::string>&,
                              http::Client& client, const http::ClientMaker& makeClient) {
  // A centralized configuration lists its clusters as login does without --cluster.
  if (auto path = command.getString("login-config"); path && !path->empty()) {
    // A failed reading is not reported here. It falls through to the ClientConfig reading, which
    // opens the path again and gives the error the user sees. Certificates are checked in every
    // case, as this command has no flag to turn that off.
    if (auto centralized =
            readCentralizedLoginConfig(*path, config::TlsVerification::verify, client, makeClient)) {
      writer << format("Source: %s\n\n", *path) << "Clusters:\n" << centralized->ListClusters();
      return ok();
    }
  }
  auto config = parseListClustersFlags(command, client);
  if (!config) {
    Error err = errorf("unable to read and parse list-clusters command flags: %v", config.error());
    // This command has no --login-config-cert: advise only what it can do.
    if (const auto at = err.hint().find(config::kLoginConfigCertAdvice); at != std::string::npos) {
      // Cuts out just the advice and keeps whatever else the hint says.
      err = err.withHint(std::string(err.hint()).erase(at, config::kLoginConfigCertAdvice.size()));
    }
    return fail(err);
  }
  if (auto listed = listClusters(writer, *config); !listed) {
    return fail(errorf("unable to list clusters: %v", listed.error()));
  }
  return ok();
}

Result<listClustersConfig> parseListClustersFlags(const Command& command, http::Client& client) {
  auto path = command.getString("login-config");
  if (!path) return fail(path.error());
  auto config = populateClustersList(*path, client);
  if (!config) {
    return fail(
        errorf("failed to populate list of clusters in config while parsing flags: %v", config.error()));
  }
  return config;
}

Result<listClustersConfig> populateClustersList(const std::string& path, http::Client& client) {
  listClustersConfig config;
  config.ClientConfigFile = path;
  // The default path is stored in the config, not only used for reading, so that the "Source:"
  // line names the file actually read.
  if (config.ClientConfigFile.empty()) {
    auto defaultPath = config::BuildDefaultPath();
    if (!defaultPath)
      return fail(errorf("could not create default ClientConfig path: %v", defaultPath.error()));
    config.ClientConfigFile = *defaultPath;
  }
  auto documents = config::ParseClientConfigList(config.ClientConfigFile, client);
  if (!documents) return fail(errorf("unable to parse clientconfig file: %v", documents.error()));
  config.ClientConfigList = std::move(*documents);
  return config;
}

// The text is put together in full and written in one go.
Result<void> listClusters(std::ostream& writer, const listClustersConfig& config) {
  std::string text = format("Source: %s\n\n", config.ClientConfigFile) + "Clusters:\n";
  for (std::size_t i = 0; i < config.ClientConfigList.size(); ++i) {
    const auto& entry = config.ClientConfigList[i];
    // A bad document takes a line and does not end the listing. Numbers follow the position in the
    // file, so when the second of three is invalid the last is still "3.".
    if (auto valid = config::ValidateLatestClientConfig(&entry); !valid) {
      text += format("%d. Invalid Cluster Configuration: %v\n", i + 1, valid.error());
      continue;
    }
    text += format("%d. Cluster: %s ServerIP: %s\n", i + 1, entry.Spec.Name, entry.Spec.Server);
  }
  writer << text;
  return ok();
}

}  // namespace orvane::cli
