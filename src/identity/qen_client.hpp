// The identity-service client: the one object through which the rest of the
// program talks to the identity service. It holds the service (behind
// TokenAcquirer), the clusters of a centralized login configuration and the
// two handlers of the local credential store, fetches tokens for a cluster
// (stored, exchanged or from a fresh browser login) and writes a cluster's
// kubeconfig entries.
#pragma once

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "credstore/local_cred_store.hpp"
#include "credstore/token_handlers.hpp"
#include "identity/admin.hpp"
#include "identity/centralized_config.hpp"
#include "identity/client_sessions.hpp"
#include "identity/kubeconfig_writer.hpp"
#include "identity/token_acquirer.hpp"
#include "kubeconfig/config.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/error.hpp"
#include "platform/url.hpp"

namespace orvane::identity {

// ---- errors ----------------------------------------------------------------

// A failure to get the stored login token. Reads `msg`, ": " and the cause's
// text; the cause stays reachable with isError. Find it with
// errorAs<ErrorLogin>(err).
struct ErrorLogin {
  std::string msg;
  orvane::Error err;

  orvane::Error error() const;
};

// A cluster the configuration does not list: "unable to find cluster NAME,
// please check the provided login config".
struct ErrorClusterNotFound {
  std::string clusterName;

  orvane::Error error() const;
};

// A failure to write the kubeconfig entries (token or exec form): "unable to
// write STS token to kubeconfig: " and the cause's text, the cause reachable.
struct ErrorModifyKubeconfig {
  orvane::Error err;

  orvane::Error error() const;
};

// "login token expired, please login again": the stored login token is past
// its expiry.
const orvane::Error& ErrLoginTokenExpired();

// ---- parameters ------------------------------------------------------------

// The exec credential-plugin entry to write instead of a token.
struct K8sAuthPluginParams {
  // The command kubectl is to run.
  std::string ExecCommand;
  // Shown by kubectl when the command is missing.
  std::string InstallHint;
};

// What GenerateKubeConfig is asked to write.
struct KubeConfigParams {
  // Name of the user entry; when empty, "CLUSTER-default-user" is filled in.
  std::string User;
  // A cluster of the configuration; also the token audience.
  std::string ClusterName;
  // Explicit kubeconfig file; empty means the default location.
  std::string KubeConfigPath;
  // Build the kubeconfig in memory only.
  bool SkipConfigWrite = false;
  // When given, an exec entry is written instead of a token.
  std::optional<identity::K8sAuthPluginParams> K8sAuthPluginParams;
  // The login through a machine that has a browser (the remote bootstrap).
  bool NoBrowser = false;
};

// Whether a token may come from the credential store (an audience token kept
// earlier, or an exchange of the stored login token) instead of a fresh
// browser login.
enum class StoredLogin { off, on };

// ---- the client ------------------------------------------------------------

class QenClient {
 public:
  // `tokenAcquirer` must be set; `clock` must outlive the client and decides
  // which stored tokens have expired.
  QenClient(std::shared_ptr<TokenAcquirer> tokenAcquirer, url::URL loginURI, std::vector<Cluster> clusters,
            credstore::LoginTokenHandler loginTokenHandler, credstore::STSTokenHandler stsTokenHandler,
            const Clock& clock);

  // A token for `audience` and its expiry.
  //
  // StoredLogin::off: a browser login at the service for the audience;
  // nothing is stored. Fails with "unable to obtain STS token response from
  // Qen server: ...".
  //
  // StoredLogin::on: a stored audience token whose expiry is strictly after
  // now is returned without any network traffic; otherwise the stored login
  // token (an ErrorLogin when it cannot be read, ErrLoginTokenExpired when
  // now is after its expiry) is exchanged for one, which is then stored (a
  // failure to store is ignored). An exchange failure reads "unable to obtain
  // STS token response from Qen server for audience AUDIENCE: ...".
  // With NoBrowser::on the login runs through a machine that has a browser.
  Result<TokenRecord> FetchAudiencedToken(const std::string& audience, StoredLogin storedLogin,
                                          NoBrowser noBrowser = NoBrowser::off);

  // Writes the cluster, user and context entries of `params.ClusterName`
  // (context "CLUSTER-USER", made current) and returns the resulting
  // kubeconfig. An empty `params.User` is set, in `params`, to
  // "CLUSTER-default-user". A cluster the configuration does not list fails
  // with ErrorClusterNotFound before anything else happens; an exec entry
  // without command or hint fails bare with ErrMissingExecCommand or
  // ErrMissingInstallHint before any login; a token failure comes back as
  // FetchAudiencedToken gave it; a failed write as ErrorModifyKubeconfig.
  Result<kubeconfig::Config> GenerateKubeConfig(KubeConfigParams& params, StoredLogin storedLogin);

  const url::URL& loginURI() const { return loginURI_; }
  const std::vector<Cluster>& clusters() const { return clusters_; }

  // ---- sessions and service tokens (client_sessions.cpp) --------------------

  // Logs the user in at the service (in the browser, or through a machine
  // that has one) and keeps the login token in the credential store; the
  // stored audience tokens of an earlier login are dropped. Prints "You are
  // now logged in." on success. Fails with "unable to perform SSO login: ..."
  // (an ErrorLogin), "received expired login token" (nothing stored), "unable
  // to persist login token in local credstore: %w" or "unable to remove
  // obsolete STS tokens from local credstore: %w".
  Result<void> SSOLogin(NoBrowser noBrowser);
  // The machine with the browser hands a login over to the one without:
  // runs the browser leg for the remote-bootstrap URL printed there and
  // prints the code to copy back. Stores nothing; failures come back as the
  // login gave them.
  Result<void> RemoteBootstrap(const std::string& remoteBootstrapURL);
  // Revokes the stored login token at the service, then removes it and the
  // audience tokens. Without one fails with ErrNoActiveSessions; a failed
  // revocation ("revoke Login Token: %v") leaves the stored tokens as they
  // are, so the logout can be repeated.
  Result<void> SSOLogout();
  // A service token for a Kubernetes service-account token. Fails with
  // "failed to exchange Kubernetes service account token for an STS token: %v".
  Result<KubernetesSATokenExchangeResponse> KubernetesSATokenExchange(const std::string& serviceAccountToken,
                                                                      const std::string& audience);
  // A service token for an RC token, with the service-account token as actor
  // when one is given. Fails with "failed to exchange an RC token for an STS
  // token: %v".
  Result<QenSTSTokenExchangeResponse> DelegatedRCTokenExchange(const DelegatedRCTokenExchangeParams& params);
  // Fails with "failed to defer the RC token: %v".
  Result<DeferRCTokenResponse> DeferRCToken(const DeferRCTokenParams& params);
  // Fails with "failed to undefer the deferred RC token: %v".
  Result<UndeferRCTokenResponse> UndeferRCToken(const UndeferRCTokenParams& params);
  // The administrator's view, with this client's service and login token.
  identity::Admin Admin() const;

  // Where SSOLogin prints its success line; standard output by default.
  void setOutput(std::ostream& out) { out_ = &out; }
  // How the texts of the logins without a browser name the program and the
  // command the other machine runs (see AuthorizationCodeFlowParams).
  void setProgramNames(std::string program, std::string remoteLoginCommand) {
    programName_ = std::move(program);
    remoteLoginCommand_ = std::move(remoteLoginCommand);
  }

 private:
  Result<TokenRecord> fetchFromStore(const std::string& audience);

  std::shared_ptr<TokenAcquirer> tokenAcquirer_;
  url::URL loginURI_;
  std::vector<Cluster> clusters_;
  credstore::LoginTokenHandler loginTokenHandler_;
  credstore::STSTokenHandler stsTokenHandler_;
  const Clock* clock_;
  std::string programName_;
  std::string remoteLoginCommand_;
  std::ostream* out_ = &std::cout;
};

// The client of a centralized login configuration: the service at its
// `qenLoginURI` (its CA, when given, trusted by the default HTTP client from
// now on), its clusters, and the credential store in ".qen/vessctl" under the
// home directory ("login_token_store.json", "sts_token_store.json"). The store
// is not touched here. Fails with "failed to initialise Qen client: ..." when
// the service cannot be made. The service and the store work with
// `environment` (which must outlive the client); the login page line goes to
// `out`.
Result<QenClient> NewQenClientFromCentralizedLoginConfig(const CentralizedLoginConfig& config,
                                                         const Environment& environment, std::ostream& out);

// The same with the service given (for tests and callers that made it): the
// store in `storeDirectory` under the home directory of `environment`.
QenClient newQenClientWithService(const CentralizedLoginConfig& config,
                                  std::shared_ptr<TokenAcquirer> tokenAcquirer, url::URL loginURI,
                                  credstore::StoreEnvironment environment,
                                  const std::string& storeDirectory = credstore::kStoreDirectory);

}  // namespace orvane::identity
