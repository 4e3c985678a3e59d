// The "listclusters" command: the clusters a login-configuration file
// offers, numbered, so that a user can pick one for `login --cluster`.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "config/client_config_v2alpha1.hpp"
#include "platform/environment.hpp"
#include "platform/error.hpp"

namespace orvane::cli {

// What the listing is made from: the path or URL read (as given, or the default
// path) and its documents in file order.
struct listClustersConfig {
  std::string ClientConfigFile;
  std::vector<config::v2alpha1::ClientConfig> ClientConfigList;
};

// The "listclusters" command with its `login-config` flag; prints on `writer`
// and fetches a URL through the HTTP client of `environment`, both of which
// must outlive the command.
std::unique_ptr<Command> NewListClustersCommand(std::ostream& writer, const Environment& environment);

// The run action: reads the flags and the file, then prints the listing. A
// `--login-config` of kind CentralizedLoginConfig (fetched through `client`
// or a client of `makeClient`) is listed as login lists it without a
// cluster, after the same "Source:" and "Clusters:" lines.
Result<void> listClustersMain(std::ostream& writer, const Command& command,
                              const std::vector<std::string>& args, http::Client& client,
                              const http::ClientMaker& makeClient);

// The listing of the file named by the `login-config` flag.
Result<listClustersConfig> parseListClustersFlags(const Command& command, http::Client& client);

// Reads every document of `path` (the default login-configuration path when
// empty), a URL through `client`.
Result<listClustersConfig> populateClustersList(const std::string& path, http::Client& client);

// Prints "Source: PATH", a blank line, "Clusters:" and one numbered line per
// document: its name and server, or why it is not a usable configuration.
// Never fails.
Result<void> listClusters(std::ostream& writer, const listClustersConfig& config);

}  // namespace orvane::cli
