// The public facade over QenClient: the library's own error and record
// types, so that no header of the program leaks into the public one.
#include "orvane/identity_client.hpp"

#include <algorithm>
#include <iostream>
#include <utility>

#include "app/environment/real_environment.hpp"
#include "identity/centralized_config.hpp"
#include "identity/identity_errors.hpp"
#include "identity/no_browser_flow.hpp"
#include "identity/qen_client.hpp"
#include "identity/qen_service.hpp"
#include "platform/base64.hpp"
#include "platform/browser.hpp"
#include "platform/format.hpp"
#include "platform/line_input.hpp"

namespace orvane::client {
namespace {

Error publicError(const orvane::Error& err) {
  ErrorKind kind = ErrorKind::other;
  if (isError(err, identity::ErrNotLoggedIn())) {
    kind = ErrorKind::notLoggedIn;
  } else if (isError(err, identity::ErrRequestDenied())) {
    kind = ErrorKind::requestDenied;
  } else if (isError(err, identity::ErrClientInternal())) {
    kind = ErrorKind::internal;
  } else if (isError(err, identity::ErrNoActiveSessions())) {
    kind = ErrorKind::noActiveSessions;
  }
  if (const auto* reply = orvane::errorAs<identity::ServiceReply>(err))
    return Error(kind, err.message(), reply->Status, reply->Message);
  return Error(kind, err.message());
}

template <class T>
std::unexpected<Error> failWith(const orvane::Result<T>& result) {
  return std::unexpected<Error>(publicError(result.error()));
}

// The browser the caller chose: a program given the URL as its one argument.
class CommandBrowser final : public Browser {
 public:
  explicit CommandBrowser(std::string command) : command_(std::move(command)) {}
  orvane::Result<void> open(const std::string& url) override { return runOpener(command_, url); }

 private:
  std::string command_;
};

// The HTTP client of one IdentityClient: the configuration's CA trusted by it
// alone (never added to the process's pool), and the caller's deadline for
// each request.
orvane::Result<std::unique_ptr<http::Client>> serviceHttpClient(const Environment& process,
                                                                const std::string& caCertificate,
                                                                std::chrono::seconds requestDeadline) {
  http::ClientOptions options;
  if (!caCertificate.empty()) {
    auto pem = base64::decode(caCertificate);
    if (!pem) return fail(errorf("the Qen CA certificate is not base64 encoded: %v", pem.error()));
    options.trust = http::TrustMode::caBundleOnly;
    options.caBundlePem = std::move(*pem);
  }
  if (requestDeadline.count() > 0) {
    options.requestDeadline = requestDeadline;
    // A connection that cannot be made in time fails as such, not as a late answer.
    options.connectTimeoutSeconds = std::min<long>(options.connectTimeoutSeconds, requestDeadline.count());
  }
  return process.makeHttpClient(std::move(options));
}

ServiceToken serviceToken(const std::string& accessToken, const std::string& issuedTokenType,
                          const std::string& tokenType, std::int64_t expiresIn) {
  return ServiceToken{accessToken, issuedTokenType, tokenType, expiresIn};
}

}  // namespace

struct IdentityClient::State {
  // The terminal the flows without a browser read, the HTTP client and the
  // browser: they must stay where they are for the service that refers to
  // them.
  std::unique_ptr<LineInput> input;
  std::unique_ptr<http::Client> http;
  std::unique_ptr<Browser> browser;
  std::optional<identity::QenClient> qen;
};

IdentityClient::IdentityClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
IdentityClient::IdentityClient(IdentityClient&&) noexcept = default;
IdentityClient& IdentityClient::operator=(IdentityClient&&) noexcept = default;
IdentityClient::~IdentityClient() = default;

Result<IdentityClient> IdentityClient::FromConfig(const std::string& pathOrURL, ClientOptions options) {
  // The library is the composition root of the programs that link it: the
  // real side effects are the program's own, with the input and output the
  // caller chose.
  const Environment& process = app::realEnvironment();
  auto config = identity::Parse(pathOrURL, process.httpClient(), process.makeHttpClient);
  if (!config) return failWith(config);
  std::ostream& out = options.output != nullptr ? *options.output : std::cout;

  auto state = std::make_unique<State>();
  state->input = std::make_unique<StreamLineInput>(options.input != nullptr ? *options.input : std::cin);
  auto http = serviceHttpClient(process, config->Spec.QenCertificateAuthorityData, options.requestDeadline);
  if (!http)
    return std::unexpected(
        Error(ErrorKind::other, "failed to initialise Qen client: " + http.error().message()));
  state->http = std::move(*http);
  state->browser = std::make_unique<CommandBrowser>(options.browserCommand);
  identity::AuthorizationCodeFlowEnvironment environment =
      identity::authorizationCodeFlowEnvironment(process, out);
  environment.client = state->http.get();
  environment.browser = state->browser.get();
  // The CA is this client's own (above), so the service is given none to
  // add to the process's pool.
  auto service = identity::NewQenService(config->Spec.QenLoginURI, "",
                                         identity::withNoBrowserFlows(std::move(environment), *state->input));
  if (!service)
    return std::unexpected(
        Error(ErrorKind::other, "failed to initialise Qen client: " + service.error().message()));
  url::URL loginURI = (*service)->LoginURI;
  credstore::StoreEnvironment store;
  store.clock = process.clock;
  store.logger = process.logger;
  std::string storeDirectory = credstore::kStoreDirectory;
  if (!options.storeDirectory.empty()) {
    // The caller's directory as it is, not under the home directory.
    store.homeDirectory = [directory = options.storeDirectory]() -> orvane::Result<std::string> {
      return directory;
    };
    storeDirectory.clear();
  }
  state->qen.emplace(identity::newQenClientWithService(
      *config, std::shared_ptr<identity::TokenAcquirer>(std::move(*service)), std::move(loginURI),
      std::move(store), storeDirectory));
  state->qen->setOutput(out);
  return IdentityClient(std::move(state));
}

Result<void> IdentityClient::SSOLogin(Login login) {
  auto done = state_->qen->SSOLogin(login == Login::withoutBrowser ? identity::NoBrowser::on
                                                                   : identity::NoBrowser::off);
  if (!done) return failWith(done);
  return {};
}

Result<void> IdentityClient::RemoteBootstrap(const std::string& remoteBootstrapURL) {
  auto done = state_->qen->RemoteBootstrap(remoteBootstrapURL);
  if (!done) return failWith(done);
  return {};
}

Result<void> IdentityClient::SSOLogout() {
  auto done = state_->qen->SSOLogout();
  if (!done) return failWith(done);
  return {};
}

Result<ServiceToken> IdentityClient::KubernetesSATokenExchange(const std::string& serviceAccountToken,
                                                               const std::string& audience) {
  auto answer = state_->qen->KubernetesSATokenExchange(serviceAccountToken, audience);
  if (!answer) return failWith(answer);
  return serviceToken(answer->AccessToken, answer->IssuedTokenType, answer->SubjectTokenType,
                      answer->ExpiresIn);
}

Result<ServiceToken> IdentityClient::DelegatedRCTokenExchange(const std::string& rcToken,
                                                              const std::string& serviceAccountToken,
                                                              const std::string& audience) {
  auto answer = state_->qen->DelegatedRCTokenExchange({rcToken, serviceAccountToken, audience});
  if (!answer) return failWith(answer);
  return serviceToken(answer->AccessToken, answer->IssuedTokenType, answer->TokenType, answer->ExpiresIn);
}

Result<std::string> IdentityClient::DeferRCToken(const DeferRCTokenRequest& request) {
  auto answer = state_->qen->DeferRCToken({request.RCToken, request.KubernetesSAToken, request.Delegates,
                                           request.ExpiryWindow, request.AllowCapTTL});
  if (!answer) return failWith(answer);
  return answer->DeferredRCToken;
}

Result<std::string> IdentityClient::UndeferRCToken(const std::string& deferredRCToken,
                                                   const std::string& serviceAccountToken) {
  auto answer = state_->qen->UndeferRCToken({deferredRCToken, serviceAccountToken});
  if (!answer) return failWith(answer);
  return answer->RCToken;
}

Result<std::vector<Session>> IdentityClient::ListUserSessions(std::int64_t pageSize) {
  auto answer = state_->qen->Admin().ListUserSessions({pageSize});
  if (!answer) return failWith(answer);
  std::vector<Session> sessions;
  for (const auto& session : answer->Sessions) {
    sessions.push_back(Session{session.UserID, session.IdentityProvider, session.CreationDate,
                               session.LastActiveAt, session.ExpirationDate});
  }
  return sessions;
}

Result<std::int64_t> IdentityClient::RevokeUserSessions(const std::string& user) {
  auto answer = state_->qen->Admin().RevokeUserSessions({user});
  if (!answer) return failWith(answer);
  return answer->NumSessionsAffected;
}

}  // namespace orvane::client
