// The login through the cluster's identity service: with `--server`, the
// settings come from the cluster's well-known configuration endpoint; with a
// `--login-config` of kind CentralizedLoginConfig, from that file. Either way
// the identity-service client logs the user in in the browser and writes the
// cluster's kubeconfig entries.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cli/command.hpp"
#include "config/client_config_loader.hpp"
#include "identity/centralized_config.hpp"
#include "identity/qen_client.hpp"
#include "kubeconfig/config.hpp"
#include "platform/environment.hpp"
#include "platform/error.hpp"
#include "platform/http_client.hpp"

namespace orvane::cli {

// The identity-service client as the login command uses it.
class QenClient {
 public:
  virtual ~QenClient() = default;
  // Logs in for `params.ClusterName` and writes its kubeconfig entries (see
  // identity::QenClient::GenerateKubeConfig); returns the resulting kubeconfig.
  virtual Result<kubeconfig::Config> GenerateKubeConfig(identity::KubeConfigParams& params,
                                                        identity::StoredLogin storedLogin) = 0;
  // The browser leg for a machine without one (see
  // identity::QenClient::RemoteBootstrap): prints the line to copy back.
  virtual Result<void> RemoteBootstrap(const std::string& remoteBootstrapURL) = 0;
  // How the logins without a browser name this program and the command the
  // other machine runs (see identity::QenClient::setProgramNames).
  virtual void setProgramNames(std::string program, std::string remoteLoginCommand) = 0;
};

// Makes the client of a centralized login configuration.
using NewQenClientFunction =
    std::function<Result<std::unique_ptr<QenClient>>(const identity::CentralizedLoginConfig&)>;

// The real client: identity::NewQenClientFromCentralizedLoginConfig over
// `environment`, the login page line on `out` (both must outlive the client).
Result<std::unique_ptr<QenClient>> newQenClient(const identity::CentralizedLoginConfig& config,
                                                const Environment& environment, std::ostream& out);

// The answer of the cluster's well-known configuration endpoint.
struct QenConfig {
  std::string LoginEndpoint;             // "loginEndpoint"; not used
  std::string OAuthTokenEndpoint;        // "oauthTokenEndpoint"; not used
  std::string STSTokenExchangeEndpoint;  // "stsTokenExchangeEndpoint"; not used
  std::string CertificateAuthorityData;  // "certificateAuthorityData"; not used
};
struct ClusterInfo {
  std::string Name;    // "name": the name of the login's cluster entry
  std::string Server;  // "server"; not used (derived from --server)
  // "certificateAuthorityData": base64 PEM CA of the cluster, as decided by
  // fetchLoginConfig.
  std::string CertificateAuthorityData;
};
struct LoginConfigResponse {
  cli::QenConfig QenConfig;      // "qen"
  cli::ClusterInfo ClusterInfo;  // "cluster"
};

// The well-known configuration URL of a `--server` value: "https://" put in
// front unless it is there, then accepted only as an https URL with a host,
// at most one ":" in the host part, no path (not even "/") and no query;
// "/.well-known/configuration" appended, after ":8443" when no port is given.
// Fails with "invalid URL: "SERVER". Use HTTPS scheme without path (including
// '/') or query. error: ...".
Result<std::string> validateReturnWellknownEndpoint(const std::string& server);

// GETs the well-known URL through `client` (with `verification` skip, through
// a client of `makeClient` that verifies nothing and uses no proxy) and decodes the
// answer whatever its status. The cluster's CA data becomes the base64 of the
// file `caCertPath` when one is given (empty when it cannot be read), is
// cleared without a file unless verification is skipped, and is kept from
// the answer otherwise.
Result<LoginConfigResponse> fetchLoginConfig(const std::string& wellKnownURL, const std::string& caCertPath,
                                             config::TlsVerification verification, http::Client& client,
                                             const http::ClientMaker& makeClient);

// The one-cluster centralized configuration of a `--server` login: the
// service at the server's host on port 8443 (or the server as given when it
// names a port), the cluster's API server on port 443 of that host, both CAs
// the answer's cluster CA data.
identity::CentralizedLoginConfig parseToCentralizedLoginConfig(const std::string& server,
                                                               const LoginConfigResponse& answer);

// The document at `path` (a file or a URL, fetched with `verification`
// through `client` or a client of `makeClient`) when it is exactly of kind
// "CentralizedLoginConfig"; nothing in every other case, a failure to read it
// included. An empty path is nothing: the default login-configuration file is
// never read as a centralized configuration.
std::optional<identity::CentralizedLoginConfig> readCentralizedLoginConfig(
    const std::string& path, config::TlsVerification verification, http::Client& client,
    const http::ClientMaker& makeClient);

// The `--login-config` document when it is exactly of kind
// "CentralizedLoginConfig" (fetched through `client`, or with
// `--insecure-skip-tls-verify` through a client of `makeClient`); nothing in
// every other case, a failure to read it included.
std::optional<identity::CentralizedLoginConfig> checkIfCentralizedLoginConfig(
    std::ostream& writer, const Command& command, http::Client& client, const http::ClientMaker& makeClient);

// Logs in to `clusterName` through `client` as the `--user` (default
// "CLUSTER-default-cli-user") into `--kubeconfig`, and prints the context
// that became current. With `--dry-run` the login runs all the same (the
// entries need the service's token) but nothing is written: the entries are
// printed instead, as a kubeconfig with the token redacted. Fails with
// "cluster name not found" for an empty name and "unable to generate
// kubeconfig: ..." when the client fails.
// With `--no-browser` the login runs through a machine that has a browser:
// `configFlags` (the flags that name the service, e.g. "--server=HOST") go
// into the command printed for it. With `--remote-bootstrap` this is that
// machine: it signs in, prints the line to copy back and writes nothing.
Result<void> loginCentralized(std::ostream& writer, const Command& command, const std::string& clusterName,
                              QenClient& client, const std::string& configFlags = "");

// The command the machine with a browser runs, up to its --remote-bootstrap
// flag: "kubectl orvane login" and `configFlags`.
std::string remoteLoginCommand(const std::string& configFlags);

}  // namespace orvane::cli
