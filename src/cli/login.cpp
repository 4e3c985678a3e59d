/*
 * Defines the "login" command and decides which kind of login a command line asks for. loginMain
 * reads the flags and picks one of three ways: the settings served by the cluster itself, a
 * centralized login configuration, or the ClientConfig login. The first two both end in
 * loginCentralized with a client made by the flows, and the last goes to loginDecentralized. The
 * order of the tests is the order of precedence, so --server wins over --login-config.
 * completeClusterNames reads the same configurations to offer values for --cluster, but keeps
 * silent about failures.
 */
#include "cli/login.hpp"

#include <set>

#include "cli/list_clusters.hpp"
#include "cli/login_centralized.hpp"
#include "cli/login_options.hpp"
#include "platform/format.hpp"
#include "platform/url.hpp"

namespace orvane::cli {

// Only declares flags and hooks. Flag values are read in loginMain and the functions it calls, so
// a flag added here has no effect until one of them asks for it by the same name.
std::unique_ptr<Command> NewLoginCommand(std::ostream& writer, const Environment& environment,
                                         LoginFlows flows) {
  auto command = std::make_unique<Command>(
      "login",
      "Perform the login flows to generate authenticated kubeconfig files for the kubectl client. Will allow "
      "kubectl to authenticate calls to the Kubernetes API server");
  command->setArgs(noArgs());
  command->setExample(
      "  # List the clusters of the login configuration at the default path,\n"
      "  # ~/.config/brovia/orvane/kubectl-orvane-config.yaml\n"
      "  kubectl orvane login\n\n"
      "  # Log in to the cluster prod from that file and make it kubectl's current context\n"
      "  kubectl orvane login --cluster prod\n\n"
      "  # Log in with a login configuration published at a URL, trusting a private CA for it\n"
      "  kubectl orvane login --login-config https://config.example.com/kubectl-orvane-config.yaml \\\n"
      "    --login-config-cert ca.pem --cluster prod");
  command->setOut(writer);
  command->addString(
      "cluster", "",
      "(Optional) Specifies the cluster to authenticate to. If not specified, the clusters of the login "
      "configuration are listed and nothing else is done");
  command->addString(
      "user", "",
      "(Optional) If configuring multiple user accounts in the same kubectl config file, you can "
      "specify a username to differentiate between them");
  command->addString(
      "login-config", "",
      "(Optional) Specifies the configuration yaml file for login. Can be a file path or a URL");
  command->addString(
      "login-config-cert", "",
      "(Optional) Specifies the CA certificate file to be added to trusted pool for making HTTPS "
      "connections to a login-config URL ");
  command->addString("kubeconfig", "",
                     "(Optional) Specifies the output location for the kubeconfig file where credentials are "
                     "stored");
  command->addString(
      "server", "",
      "(Optional) HOST[:PORT] of the cluster's identity service (port 8443 when none is given, "
      "\"https://\" in front optional, no path or query): the login settings come from its "
      "well-known configuration, and the cluster's API server is port 443 of that host");
  command->addBool("dry-run", false,
                   "(Optional) Logs in but writes nothing: prints the kubeconfig entries the login would "
                   "write, with their secrets redacted");
  command->addBool("validate", false, "");
  command->markHidden("validate");
  // Left out of the help yet still read: by loginMain for the --server fetch and by
  // checkIfCentralizedLoginConfig for --login-config.
  command->addBool("insecure-skip-tls-verify", false, "");
  command->markHidden("insecure-skip-tls-verify");
  command->addString("ldap-username", "", "(Optional) base64 encoded username for LDAP credentials");
  command->addString("ldap-password", "",
                     "(Optional) base64 encoded password for LDAP credentials; on a terminal the password is "
                     "asked for when this is not given");
  command->addString("preferred-auth", "", "(Optional) preferred authentication method to use");
  command->markHidden("preferred-auth");
  // The default must stay auth-code, because loginCentralized refuses any other value; a
  // centralized login thus works when the flag is not given.
  command->addString(
      "grant-type", kGrantTypeAuthCode,
      "(Optional) How to sign in with the OIDC and Azure AD methods: auth-code (in a browser on "
      "this machine) or device-code (enter a code shown here on any device)");
  command->addBool("no-browser", false,
                   "(Optional) Log in on a machine without a web browser: the device code for the OIDC and "
                   "Azure AD methods; for a centralized login, prints the command to run on a machine with a "
                   "browser and reads back the line it prints");
  command->addString(
      "remote-bootstrap", "",
      "(Optional) Centralized login: the URL from the command printed by login --no-browser on "
      "the machine without a browser; signs in here and prints the line to copy back");
  command->setFlagCompletion("grant-type",
                             [](Command&, const std::vector<std::string>&, std::string_view toComplete) {
                               Completions completions;
                               completions.directive = kShellCompDirectiveNoFileComp;
                               // An empty word matches both values, and "d" leaves device-code
                               // alone.
                               for (const char* value : {kGrantTypeAuthCode, kGrantTypeDeviceCode}) {
                                 if (std::string_view(value).starts_with(toComplete))
                                   completions.candidates.push_back({value, ""});
                               }
                               return completions;
                             });
  // The HTTP client is asked for inside the callback, so building the command does not need one.
  command->setFlagCompletion("cluster", [&environment](Command& self, const std::vector<std::string>& args,
                                                       std::string_view toComplete) {
    return completeClusterNames(self, args, toComplete, environment.httpClient(), environment.makeHttpClient);
  });
  // The flows are moved into the action, which owns them from then on and passes them to loginMain
  // by const reference, so a run does not use them up. The writer and the environment are only
  // referred to.
  command->setRun(
      [&writer, &environment, flows = std::move(flows)](Command& self, const std::vector<std::string>& args) {
        // Someone sits waiting for a login: a server slow to answer is named.
        if (environment.logger != nullptr) environment.logger->setAnnounceWaits(true);
        return loginMain(writer, self, args, environment, flows);
      });
  return command;
}

// Each TRY leaves at the first error, so a flag that cannot be read or a CA file that cannot be
// added ends the login before any request is sent.
Result<void> loginMain(std::ostream& writer, Command& command, const std::vector<std::string>&,
                       const Environment& environment, const LoginFlows& flows) {
  TRY_ASSIGN(auto loginConfigCert, command.getString("login-config-cert"));
  TRY_ASSIGN(auto cluster, command.getString("cluster"));
  // Trusted before anything is fetched, whichever way the login takes.
  if (!loginConfigCert.empty()) TRY(addCertToSystemCertPool(loginConfigCert, "login-config URL"));

  TRY_ASSIGN(auto server, command.getString("server"));
  if (!server.empty()) {
    // The cluster's own well-known settings; `cluster` and `login-config` play no part.
    TRY_ASSIGN(auto skip, command.getBool("insecure-skip-tls-verify"));
    // Checked before the request, so a malformed --server value fails without touching the
    // network.
    TRY_ASSIGN(auto wellKnownURL, validateReturnWellknownEndpoint(server));
    auto answer = fetchLoginConfig(wellKnownURL, loginConfigCert,
                                   skip ? config::TlsVerification::skip : config::TlsVerification::verify,
                                   environment.httpClient(), environment.makeHttpClient);
    if (!answer) {
      auto err = errorf(
          "could not start login. Please check if cluster supports server side authentication. Details: %v",
          answer.error());
      // The advice of every fetch --login-config-cert can mend.
      if (isError(answer.error(), http::ErrUntrustedCertificate())) {
        // The hint names the host that was really contacted, with its port, such as "h:8443" for a
        // plain "h". The user's own text is only the fallback.
        const auto parsed = url::parse(wellKnownURL);
        err = err.withHint(config::untrustedServerHint(parsed ? parsed->host : server));
      }
      return fail(err);
    }
    // This configuration has exactly one cluster, made from the answer, so front() below is valid.
    // Its name comes from the server and may be empty, which loginCentralized refuses.
    const auto centralized = parseToCentralizedLoginConfig(server, *answer);
    auto client = flows.newQenClient(centralized);
    if (!client) return fail(errorf("unable to create Qen client: %v", client.error()));
    // The last argument repeats the flags that led here. loginCentralized builds from it the login
    // command to be named for another machine, so it must select the same cluster when typed
    // there.
    return loginCentralized(writer, command, centralized.Spec.Cluster.front().Name, **client,
                            format("--server=%s", server));
  }

  // No value means only that the path did not read as a centralized configuration, for whatever
  // reason, a failed read included. The ClientConfig login then takes over and deals with the path
  // itself.
  auto centralized =
      checkIfCentralizedLoginConfig(writer, command, environment.httpClient(), environment.makeHttpClient);
  if (!centralized) {
    // The ClientConfig login has no use for this URL, so it is refused here and not silently
    // dropped. On the centralized ways loginCentralized handles it.
    TRY_ASSIGN(const std::string remoteBootstrap, command.getString("remote-bootstrap"));
    if (!remoteBootstrap.empty())
      return fail("--remote-bootstrap applies to a centralized login (--server or a CentralizedLoginConfig)");
    return loginDecentralized(writer, command, environment, flows);
  }
  if (environment.logger != nullptr) {
    const std::string path = command.getString("login-config").value_or("");
    environment.logger->verbosef(kLogSteps, "centralized login configuration read from %s",
                                 shownLoginConfigSource(path));
  }
  // Naming no cluster is a request for the list and succeeds. No client has been made at this
  // point.
  if (cluster.empty()) {
    writer << format("Please use the --%s flag to specify a cluster from the list below:\n\n%s", "cluster",
                     centralized->ListClusters());
    return ok();
  }
  // A mistyped name stops here, before a client is made or a browser is involved, and the hint is
  // given the names that would have worked.
  if (auto found = centralized->ReadCluster(cluster); !found) {
    std::vector<std::string> names;
    for (const auto& known : centralized->Spec.Cluster) names.push_back(known.Name);
    return fail(
        errorf("invoke the login command without the --%s flag to see available cluster options: %v",
               "cluster", found.error())
            .withHint(config::clusterChoiceHint(command.getString("login-config").value_or(""), names)));
  }
  auto client = flows.newQenClient(*centralized);
  if (!client) return fail(errorf("unable to create Qen client: %v", client.error()));
  // For c.yaml and prod this passes "--login-config=c.yaml --cluster=prod", so the command for the
  // other machine becomes "kubectl orvane login --login-config=c.yaml --cluster=prod".
  const std::string loginConfig = command.getString("login-config").value_or("");
  return loginCentralized(writer, command, cluster, **client,
                          format("--login-config=%s --cluster=%s", loginConfig, cluster));
}

Completions completeClusterNames(Command& command, const std::vector<std::string>&,
                                 std::string_view toComplete, http::Client& client,
                                 const http::ClientMaker& makeClient) {
  // The result has no place for an error, so each failure below just leaves the candidates empty.
  // The directive is set first so that file names are not offered in those cases either.
  Completions completions;
  completions.directive = kShellCompDirectiveNoFileComp;
  auto path = command.getString("login-config");
  if (!path) return completions;
  // Name and server of each cluster the configuration offers, in its order.
  std::vector<std::pair<std::string, std::string>> offered;
  // Tried in the same order as a login: centralized first, ClientConfig documents only when that
  // gives nothing. Certificates are verified here whatever the line's flags say.
  if (auto centralized =
          readCentralizedLoginConfig(*path, config::TlsVerification::verify, client, makeClient)) {
    for (const auto& cluster : centralized->Spec.Cluster) offered.emplace_back(cluster.Name, cluster.Server);
  } else if (auto clusters = populateClustersList(*path, client)) {
    for (const auto& document : clusters->ClientConfigList)
      offered.emplace_back(document.Spec.Name, document.Spec.Server);
  }
  std::set<std::string> seen;
  for (const auto& [name, server] : offered) {
    // The insertion stands last so that it runs only for names that match. With prod, dev, prod on
    // offer and "p" typed, prod is suggested once, with the server of its first entry.
    if (name.empty() || !name.starts_with(toComplete) || !seen.insert(name).second) continue;
    completions.candidates.push_back({name, server});
  }
  return completions;
}

}  // namespace orvane::cli
