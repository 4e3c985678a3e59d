/*
 * Gets a token for an audience and writes either that token or an exec plugin entry into the
 * kubeconfig of a configured cluster. GenerateKubeConfig looks the cluster up first and calls
 * FetchAudiencedToken only when no exec entry was asked for. FetchAudiencedToken either runs a new
 * login through the shared TokenAcquirer or hands over to fetchFromStore, which tries the stored
 * audience token and then an exchange of the stored login token. The two factories at the end join
 * a service, both store handlers and one clock, so the client and its stores go by the same time.
 */
#include "identity/qen_client.hpp"

#include <utility>
#include <variant>

#include "credstore/login_token_store.hpp"
#include "credstore/sts_token_store.hpp"
#include "identity/qen_service.hpp"
#include "platform/format.hpp"

namespace orvane::identity {

// The cause is passed on as the second argument besides being part of the text, and the struct
// itself is attached as detail, so callers can look for either one.
orvane::Error ErrorLogin::error() const {
  return orvane::Error(msg + ": " + err.message(), err).withDetail(*this);
}

// There is no cause to chain here; the detail carries the cluster name for callers that want it
// without parsing the text.
orvane::Error ErrorClusterNotFound::error() const {
  return orvane::Error(
             format("unable to find cluster %v, please check the provided login config", clusterName))
      .withDetail(*this);
}

orvane::Error ErrorModifyKubeconfig::error() const {
  return orvane::Error("unable to write STS token to kubeconfig: " + err.message(), err).withDetail(*this);
}

// The function-local static is built on first use and shared by all callers, so it does not depend
// on the initialisation order of other source files.
const orvane::Error& ErrLoginTokenExpired() {
  static const orvane::Error err("login token expired, please login again");
  return err;
}

// The clock is kept as a bare pointer, which does not extend its life.
QenClient::QenClient(std::shared_ptr<TokenAcquirer> tokenAcquirer, url::URL loginURI,
                     std::vector<Cluster> clusters, credstore::LoginTokenHandler loginTokenHandler,
                     credstore::STSTokenHandler stsTokenHandler, const Clock& clock)
    : tokenAcquirer_(std::move(tokenAcquirer)),
      loginURI_(std::move(loginURI)),
      clusters_(std::move(clusters)),
      loginTokenHandler_(std::move(loginTokenHandler)),
      stsTokenHandler_(std::move(stsTokenHandler)),
      clock_(&clock) {}

Result<TokenRecord> QenClient::FetchAudiencedToken(const std::string& audience, StoredLogin storedLogin,
                                                   NoBrowser noBrowser) {
  // `noBrowser` has no effect on this path: it never starts a login, so an expired login token
  // ends in an error and not in a browser window.
  if (storedLogin == StoredLogin::on) return fetchFromStore(audience);

  AuthorizationCodeFlowParams params;
  params.LoginURI = loginURI_;
  params.Audience = audience;
  params.NoBrowser = noBrowser == NoBrowser::on;
  // Both names are empty until setProgramNames has been called.
  params.ProgramName = programName_;
  params.RemoteLoginCommand = remoteLoginCommand_;
  auto record = tokenAcquirer_->AuthorizationCodeFlow(params);
  if (!record) return fail(errorf("unable to obtain STS token response from Qen server: %v", record.error()));
  // The browser role of the remote bootstrap gives no record; the plain
  // browser login always does, so a missing one is the service's fault.
  if (!record->has_value()) {
    // Without this check the double dereference below would read an empty optional. The text keeps
    // the prefix of the failure above, so callers see one form.
    return fail(
        errorf("unable to obtain STS token response from Qen server: %v", Error("the login gave no token")));
  }
  // The first star opens the Result, the second the optional inside it.
  return std::move(**record);
}

Result<TokenRecord> QenClient::fetchFromStore(const std::string& audience) {
  // A good stored token is used as it is; any failure to read one (no file,
  // no record, a damaged file, lock contention) only means an exchange.
  if (auto stored = stsTokenHandler_.ReadFromLocalStore(credstore::STSTokenRecordKey{audience})) {
    // A record of another type gives a null pointer and falls through to the exchange, as an
    // expired one does. The comparison is strict: a token that expires at 12:00:00 is used at
    // 11:59:59 but replaced at 12:00:00.
    if (const auto* sts = std::get_if<credstore::STSTokenRecord>(&*stored);
        sts != nullptr && sts->ExpiryTime > clock_->now()) {
      return TokenRecord{sts->TokenValue, sts->ExpiryTime};
    }
  }

  auto read = loginTokenHandler_.ReadFromLocalStore(credstore::LoginTokenRecordKey{});
  if (!read)
    return fail(ErrorLogin{"unable to obtain login token from local credstore", read.error()}.error());
  // The read can succeed and still yield another alternative of the variant, which has no login
  // token to exchange.
  const auto* login = std::get_if<credstore::LoginTokenRecord>(&*read);
  if (login == nullptr) return fail("received invalid login token record");
  // Unlike the audience token above, a login token is still accepted at the exact moment of its
  // expiry: with 12:00:00 recorded, 12:00:00 passes and anything later fails.
  if (clock_->now() > login->ExpiryTime) return fail(ErrLoginTokenExpired());

  // The expiry counts from before the request, so it errs on the early side.
  const auto start = clock_->now();
  TokenExchangeFlowParams params;
  params.SubjectToken = login->TokenValue;
  params.SubjectTokenType = std::string(kTokenTypeLoginToken);
  params.Audience = audience;
  auto exchanged = tokenAcquirer_->TokenExchangeFlow(params);
  if (!exchanged) {
    return fail(errorf("unable to obtain STS token response from Qen server for audience %v: %v", audience,
                       exchanged.error()));
  }
  // With a start of 10:00:00 and ExpiresIn of 3600, the expiry is 11:00:00 even if the answer came
  // in at 10:00:05.
  TokenRecord token{exchanged->AccessToken, start + std::chrono::seconds(exchanged->ExpiresIn)};
  // A token that cannot be kept is still good for this run.
  (void)stsTokenHandler_.PersistInLocalStore(credstore::STSTokenRecord{
      .Audience = audience, .TokenValue = token.Token, .ExpiryTime = token.ExpiryTime});
  return token;
}

Result<kubeconfig::Config> QenClient::GenerateKubeConfig(KubeConfigParams& params, StoredLogin storedLogin) {
  // Points into `clusters_`, which this method does not change, so it stays valid to the end. If
  // two clusters share a name, the first one wins.
  const Cluster* cluster = nullptr;
  for (const auto& candidate : clusters_) {
    if (candidate.Name == params.ClusterName) {
      cluster = &candidate;
      break;
    }
  }
  if (cluster == nullptr) return fail(ErrorClusterNotFound{params.ClusterName}.error());
  // Done after the lookup, so an unknown cluster leaves the caller's params untouched. A cluster
  // "prod" gives the user "prod-default-user".
  if (params.User.empty()) params.User = format("%s-%s", cluster->Name, "default-user");

  KubeConfigInfo info;
  info.KubeConfigPath = params.KubeConfigPath;
  info.User = params.User;
  info.ClusterName = params.ClusterName;
  info.ClusterServer = cluster->Server;
  info.ClusterCACert = cluster->CertificateAuthorityData;
  info.SkipConfigWrite = params.SkipConfigWrite;

  // Declared outside the branches so that both kinds of write share the error wrapping at the end.
  Result<kubeconfig::Config> written;
  if (params.K8sAuthPluginParams) {
    // Returned directly and not through `written`, which keeps these two errors free of the
    // kubeconfig prefix.
    if (params.K8sAuthPluginParams->ExecCommand.empty()) return fail(ErrMissingExecCommand());
    if (params.K8sAuthPluginParams->InstallHint.empty()) return fail(ErrMissingInstallHint());
    UserExecCreds creds;
    // Assigning through the base reference fills just the shared part; the fields of the exec form
    // follow separately.
    static_cast<KubeConfigInfo&>(creds) = info;
    creds.ExecCommand = params.K8sAuthPluginParams->ExecCommand;
    creds.InstallHint = params.K8sAuthPluginParams->InstallHint;
    written = creds.ModifyKubeConfig();
  } else {
    // The cluster name doubles as the audience. A failure leaves the method here, before any
    // kubeconfig work and without the ErrorModifyKubeconfig wrapping.
    TRY_ASSIGN(const auto token, FetchAudiencedToken(params.ClusterName, storedLogin,
                                                     params.NoBrowser ? NoBrowser::on : NoBrowser::off));
    UserTokenCreds creds;
    static_cast<KubeConfigInfo&>(creds) = info;
    creds.BearerToken = token.Token;
    written = creds.ModifyKubeConfig();
  }
  if (!written) return fail(ErrorModifyKubeconfig{written.error()}.error());
  return std::move(*written);
}

QenClient newQenClientWithService(const CentralizedLoginConfig& config,
                                  std::shared_ptr<TokenAcquirer> tokenAcquirer, url::URL loginURI,
                                  credstore::StoreEnvironment environment,
                                  const std::string& storeDirectory) {
  // The clock must be set, since it is dereferenced here. This has to come before `environment` is
  // moved into the second store.
  const Clock& clock = *environment.clock;
  credstore::LoginTokenHandler loginTokens{std::make_shared<credstore::LoginTokenJSONStore>(
      storeDirectory, credstore::kLoginTokenFileName, environment)};
  // The first store received a copy of `environment`; this is its last use, so it can be moved.
  credstore::STSTokenHandler stsTokens{std::make_shared<credstore::STSTokenJSONStore>(
      storeDirectory, credstore::kSTSTokenFileName, std::move(environment))};
  return QenClient(std::move(tokenAcquirer), std::move(loginURI), config.Spec.Cluster, std::move(loginTokens),
                   std::move(stsTokens), clock);
}

Result<QenClient> NewQenClientFromCentralizedLoginConfig(const CentralizedLoginConfig& config,
                                                         const Environment& environment, std::ostream& out) {
  auto service = NewQenService(config.Spec.QenLoginURI, config.Spec.QenCertificateAuthorityData,
                               authorizationCodeFlowEnvironment(environment, out));
  if (!service) return fail(errorf("failed to initialise Qen client: %v", service.error()));
  // Copied out before the call below moves the service away. Function arguments have no fixed
  // evaluation order, so reading it there could go through an emptied pointer.
  url::URL loginURI = (*service)->LoginURI;
  // Just the clock and logger are taken over; the other fields keep their defaults.
  credstore::StoreEnvironment store;
  store.clock = environment.clock;
  store.logger = environment.logger;
  return newQenClientWithService(config, std::shared_ptr<TokenAcquirer>(std::move(*service)),
                                 std::move(loginURI), std::move(store));
}

}  // namespace orvane::identity
