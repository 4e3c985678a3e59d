/*
 * Carries out a login through a central identity service and prepares the configuration it needs.
 * With a server name, validateReturnWellknownEndpoint makes the URL, fetchLoginConfig gets the
 * answer and parseToCentralizedLoginConfig turns it into the same kind of configuration a file
 * would give; with a file, readCentralizedLoginConfig does the reading. Either result is made into
 * a client, and loginCentralized runs the login with it: it checks the flags, then either lends
 * this machine's browser to another one or obtains the kubeconfig entries and reports them.
 */
#include "cli/login_centralized.hpp"

#include <algorithm>
#include <utility>

#include "cli/login_options.hpp"
#include "credentials/kubeconfig_out.hpp"
#include "identity/json_answer.hpp"
#include "platform/base64.hpp"
#include "platform/files.hpp"
#include "platform/format.hpp"
#include "platform/server_text.hpp"
#include "platform/url.hpp"

namespace orvane::cli {

// The record tables tie the JSON field names of the well-known answer to struct members for the
// decoder. The pointer is never read; its type alone picks the overload.
record_codec::Table<QenConfig> recordTable(const QenConfig*) {
  using R = QenConfig;
  using namespace record_codec;
  return {
      "QenConfig",
      {textField("loginEndpoint", &R::LoginEndpoint), textField("oauthTokenEndpoint", &R::OAuthTokenEndpoint),
       textField("stsTokenExchangeEndpoint", &R::STSTokenExchangeEndpoint),
       textField("certificateAuthorityData", &R::CertificateAuthorityData)}};
}

record_codec::Table<ClusterInfo> recordTable(const ClusterInfo*) {
  using R = ClusterInfo;
  using namespace record_codec;
  return {"ClusterInfo",
          {textField("name", &R::Name), textField("server", &R::Server),
           textField("certificateAuthorityData", &R::CertificateAuthorityData)}};
}

// Both halves of the answer are decoded, but the configuration built below draws on the cluster
// half alone.
record_codec::Table<LoginConfigResponse> recordTable(const LoginConfigResponse*) {
  using R = LoginConfigResponse;
  using namespace record_codec;
  return {"LoginConfigResponse",
          {recordField("qen", &R::QenConfig), recordField("cluster", &R::ClusterInfo)}};
}

namespace {

constexpr std::string_view kHTTPSPrefix = "https://";
// Used for the well-known URL and for the login address alike, so both reach the same service when
// the user gives no port.
constexpr int kIdentityServicePort = 8443;
constexpr int kAPIServerPort = 443;
constexpr std::string_view kWellKnownPath = "/.well-known/configuration";
// How the user runs this program, as printed commands name it.
constexpr const char* kProgramCommand = "kubectl orvane";

std::string withHTTPS(const std::string& server) {
  return server.starts_with(kHTTPSPrefix) ? server : std::string(kHTTPSPrefix) + server;
}

// The client facade behind the login command's own interface.
class RealQenClient : public QenClient {
 public:
  // Takes the client over by move and owns it; the methods pass their calls straight on.
  // loginCentralized sees only the interface.
  explicit RealQenClient(identity::QenClient client) : client_(std::move(client)) {}
  Result<kubeconfig::Config> GenerateKubeConfig(identity::KubeConfigParams& params,
                                                identity::StoredLogin storedLogin) override {
    return client_.GenerateKubeConfig(params, storedLogin);
  }
  Result<void> RemoteBootstrap(const std::string& remoteBootstrapURL) override {
    return client_.RemoteBootstrap(remoteBootstrapURL);
  }
  void setProgramNames(std::string program, std::string remoteLoginCommand) override {
    client_.setProgramNames(std::move(program), std::move(remoteLoginCommand));
  }

 private:
  identity::QenClient client_;
};

// The login's own entries of `config` (the cluster, the user and the
// context between them), printed as a dry run of the provider logins prints
// them: as a kubeconfig, with the secrets redacted.
Result<void> printLoginEntries(std::ostream& out, const kubeconfig::Config& config,
                               const std::string& cluster, const std::string& user) {
  // The keys must be the names the login was asked for. Both entries are checked before use, since
  // an end iterator must not be followed.
  const auto userEntry = config.users.find(user);
  const auto clusterEntry = config.clusters.find(cluster);
  if (userEntry == config.users.end() || clusterEntry == config.clusters.end())
    return fail(format("the login gave no entries for cluster %q and user %q", cluster, user));
  // value() gives the fallback when a key is absent, so a missing server or CA reads as an empty
  // string and is no error here.
  const nlohmann::json& clusterBody = clusterEntry->second.body;
  credentials::KubeConfigInfo info{{"", user, cluster, clusterBody.value("server", "")}};
  // A kubeconfig holds the CA as base64 text, while the info takes the decoded bytes.
  auto caData = base64::decode(clusterBody.value("certificate-authority-data", ""));
  if (!caData)
    return fail(errorf("certificate for cluster %q is not base64 encoded: %v", cluster, caData.error()));
  info.ClusterCACert = std::move(*caData);
  return credentials::printKubeConfigEntries(out, info, userEntry->second.body);
}

}  // namespace

// Creation can fail, and that error goes back unchanged; loginMain adds the context.
Result<std::unique_ptr<QenClient>> newQenClient(const identity::CentralizedLoginConfig& config,
                                                const Environment& environment, std::ostream& out) {
  TRY_ASSIGN(auto client, identity::NewQenClientFromCentralizedLoginConfig(config, environment, out));
  return std::make_unique<RealQenClient>(std::move(client));
}

Result<std::string> validateReturnWellknownEndpoint(const std::string& server) {
  const std::string text = withHTTPS(server);
  auto parsed = url::parse(text);
  // A lone "/" at the end already counts as a path. It has to be refused because the port and the
  // well-known path are appended as text. At most one colon may stand in the host, the one before
  // a port.
  const bool accepted = parsed && parsed->scheme == "https" && !parsed->host.empty() &&
                        parsed->path.empty() && std::ranges::count(parsed->host, ':') <= 1 &&
                        url::parseQuery(parsed->rawQuery).values.empty();
  if (!accepted) {
    const std::string message =
        "invalid URL: %q. Use HTTPS scheme without path (including '/') or query. error: %v";
    // Only a parsing failure has a cause to show; the other refusals share the message without
    // one.
    if (!parsed) return fail(errorf(message, server, parsed.error()));
    return fail(errorf(message, server, nullptr));
  }
  if (parsed->host.find(':') != std::string::npos) return parsed->toString() + std::string(kWellKnownPath);
  return format("%s:%d", parsed->toString(), kIdentityServicePort) + std::string(kWellKnownPath);
}

Result<LoginConfigResponse> fetchLoginConfig(const std::string& wellKnownURL, const std::string& caCertPath,
                                             config::TlsVerification verification, http::Client& client,
                                             const http::ClientMaker& makeClient) {
  // Declared outside the branch because sender may point to it and must stay valid until the
  // request has been sent.
  std::unique_ptr<http::Client> insecure;
  http::Client* sender = &client;
  if (verification == config::TlsVerification::skip) {
    // The given client is left as it is; a separate one that accepts any certificate and ignores
    // the proxy settings of the environment serves this single request.
    insecure = makeClient({.trust = http::TrustMode::insecure, .useEnvironmentProxy = false});
    sender = insecure.get();
  }
  http::Request request;
  request.method = "GET";
  request.url = wellKnownURL;
  auto response = sender->send(request);
  // %w keeps the cause reachable, which loginMain relies on to recognize an untrusted certificate.
  if (!response) return fail(errorf("failed to ping well-known endpoint: %w", response.error()));
  // Whatever the status: an answer whose body decodes is used.
  auto answer = identity::json_answer::decode<LoginConfigResponse>(response->body);
  if (!answer)
    return fail(
        errorf("unable to parse server's response %v: %w", serverText(response->body), answer.error()));

  // A reference, so the changes below land in the answer that is returned. The CA data ends up as
  // the file's content when a path is given, empty when the fetch was verified, and as the server
  // sent it only when verification was skipped without a file.
  auto& caData = answer->ClusterInfo.CertificateAuthorityData;
  if (!caCertPath.empty()) {
    // The user's own file wins; a file that cannot be read gives no CA data.
    auto contents = files::readRegularFile(caCertPath, files::kMaxCertificateFileBytes);
    caData = contents ? base64::encode(*contents) : std::string();
  } else if (verification == config::TlsVerification::verify) {
    // An answer fetched with verification must not plant a CA of its choice:
    // the system's trust store serves.
    caData.clear();
  }
  return answer;
}

identity::CentralizedLoginConfig parseToCentralizedLoginConfig(const std::string& server,
                                                               const LoginConfigResponse& answer) {
  const std::string base = withHTTPS(server);
  std::string loginURI;
  std::string apiServer;
  // The colon of "https:" is always there, so a count of one means that no port was given.
  if (std::ranges::count(base, ':') == 1) {
    loginURI = format("%s:%d", base, kIdentityServicePort);
    apiServer = format("%s:%d", base, kAPIServerPort);
  } else {
    loginURI = base;
    const std::string hostPort = base.substr(kHTTPSPrefix.size());
    const auto parsed = url::parse(base);
    const std::string host = parsed ? parsed->hostname() : hostPort.substr(0, hostPort.rfind(':'));
    apiServer = format("https://%s:%d", host, kAPIServerPort);
  }
  identity::CentralizedLoginConfig config;
  config.ConfigVersion = "v1";
  config.Kind = "CentralizedLoginConfig";
  config.Spec.QenLoginURI = loginURI;
  // The same CA data serves the identity service and the API server.
  config.Spec.QenCertificateAuthorityData = answer.ClusterInfo.CertificateAuthorityData;
  config.Spec.Cluster.push_back({.Name = answer.ClusterInfo.Name,
                                 .Server = apiServer,
                                 .CertificateAuthorityData = answer.ClusterInfo.CertificateAuthorityData});
  return config;
}

// Adds the flags to readCentralizedLoginConfig. A flag that cannot be read counts as "not
// centralized", so the caller goes on to the ClientConfig login.
std::optional<identity::CentralizedLoginConfig> checkIfCentralizedLoginConfig(
    std::ostream&, const Command& command, http::Client& client, const http::ClientMaker& makeClient) {
  auto skip = command.getBool("insecure-skip-tls-verify");
  auto path = command.getString("login-config");
  if (!skip || !path) return std::nullopt;
  return readCentralizedLoginConfig(
      *path, *skip ? config::TlsVerification::skip : config::TlsVerification::verify, client, makeClient);
}

std::optional<identity::CentralizedLoginConfig> readCentralizedLoginConfig(
    const std::string& path, config::TlsVerification verification, http::Client& client,
    const http::ClientMaker& makeClient) {
  // An empty value is given to the parser as it is (and fails there).
  auto parsed = identity::ParseIfCentralized(path, client, makeClient, verification);
  // The order matters, as each test looks inside what the one before has proved present: a
  // successful parse, then a document, then its kind. The reason for a failure is dropped, so
  // callers cannot tell a bad file from one of another kind.
  if (!parsed || !*parsed || (*parsed)->Kind != "CentralizedLoginConfig") return std::nullopt;
  return std::move(**parsed);
}

std::string remoteLoginCommand(const std::string& configFlags) {
  return configFlags.empty() ? std::string(kProgramCommand) + " login"
                             : std::string(kProgramCommand) + " login " + configFlags;
}

// Flags are checked from the cheapest refusal on, and the client starts no login until the checks
// that apply have passed.
Result<void> loginCentralized(std::ostream& writer, const Command& command, const std::string& clusterName,
                              QenClient& client, const std::string& configFlags) {
  // Can happen when the server's answer names no cluster; loginMain deals with an empty --cluster
  // itself.
  if (clusterName.empty()) return fail("cluster name not found");
  TRY_ASSIGN(const std::string grantType, command.getString("grant-type"));
  if (grantType != kGrantTypeAuthCode) {
    return fail(format("--grant-type=%s applies to the OIDC and Azure AD methods, not to a centralized login",
                       grantType));
  }
  TRY_ASSIGN(const bool noBrowser, command.getBool("no-browser"));
  TRY_ASSIGN(const std::string remoteBootstrap, command.getString("remote-bootstrap"));
  // Set before either use of the client, so that the names are in place whichever branch follows.
  client.setProgramNames(kProgramCommand, remoteLoginCommand(configFlags));
  if (!remoteBootstrap.empty()) {
    if (noBrowser) return fail("--remote-bootstrap runs on the machine with the browser; drop --no-browser");
    // This machine only lends its browser: the token goes to the other one.
    if (auto done = client.RemoteBootstrap(remoteBootstrap); !done)
      return fail(errorf("unable to complete the remote bootstrap: %v", done.error()));
    return ok();
  }
  TRY_ASSIGN(auto user, command.getString("user"));
  // For the cluster prod this gives "prod-default-cli-user", so logins to different clusters get
  // separate user entries by default.
  if (user.empty()) user = format("%s-%s", clusterName, "default-cli-user");
  TRY_ASSIGN(auto kubeconfigPath, command.getString("kubeconfig"));
  TRY_ASSIGN(const bool dryRun, command.getBool("dry-run"));
  identity::KubeConfigParams params;
  params.User = user;
  params.ClusterName = clusterName;
  params.KubeConfigPath = kubeconfigPath;
  // A dry run still performs the whole login; only the writing is left out, and the entries are
  // printed from the returned config.
  params.SkipConfigWrite = dryRun;
  params.NoBrowser = noBrowser;
  // A kubeconfig that cannot be written fails before the browser opens.
  if (!dryRun) {
    if (auto ready = credentials::checkKubeConfigDestination(kubeconfigPath); !ready)
      return fail(errorf("unable to generate kubeconfig: %v", ready.error()));
  }
  auto written = client.GenerateKubeConfig(params, identity::StoredLogin::off);
  if (!written) return fail(errorf("unable to generate kubeconfig: %v", written.error()));
  if (dryRun) {
    // The client receives params by mutable reference, so the user name is taken from there and
    // not from the local copy.
    if (auto printed = printLoginEntries(writer, *written, clusterName, params.User); !printed)
      return fail(errorf("unable to generate kubeconfig: %v", printed.error()));
    return ok();
  }
  // The greeting goes to the command's writer, while the line about the written file goes to the
  // diagnostics, apart from the normal output.
  writer << format("\nYou are logged in!\nContext is stored under the name '%v'\n", written->currentContext);
  command.diagnostics() << credentials::writtenKubeConfigLine(kubeconfigPath, written->currentContext);
  return ok();
}

}  // namespace orvane::cli
