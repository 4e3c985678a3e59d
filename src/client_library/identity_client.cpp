// The public facade over QenClient: the library's own error and record
// types, so that no header of the program leaks into the public one.
#include "orvane/identity_client.hpp"

#include <iostream>
#include <utility>

#include "app/environment/real_environment.hpp"
#include "identity/centralized_config.hpp"
#include "identity/no_browser_flow.hpp"
#include "identity/qen_client.hpp"
#include "identity/qen_service.hpp"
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
  return Error(kind, err.message());
}

template <class T>
std::unexpected<Error> failWith(const orvane::Result<T>& result) {
  return std::unexpected<Error>(publicError(result.error()));
}

ServiceToken serviceToken(const std::string& accessToken, const std::string& issuedTokenType,
                          const std::string& tokenType, std::int64_t expiresIn) {
  return ServiceToken{accessToken, issuedTokenType, tokenType, expiresIn};
}

}  // namespace

struct IdentityClient::State {
  // The terminal the flows without a browser read; it must stay where it is
  // for the service that refers to it.
  std::unique_ptr<LineInput> input;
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
  identity::AuthorizationCodeFlowEnvironment environment =
      identity::authorizationCodeFlowEnvironment(process, out);
  auto service = identity::NewQenService(config->Spec.QenLoginURI, config->Spec.QenCertificateAuthorityData,
                                         identity::withNoBrowserFlows(std::move(environment), *state->input));
  if (!service)
    return std::unexpected(
        Error(ErrorKind::other, "failed to initialise Qen client: " + service.error().message()));
  url::URL loginURI = (*service)->LoginURI;
  credstore::StoreEnvironment store;
  store.clock = process.clock;
  store.logger = process.logger;
  state->qen.emplace(identity::newQenClientWithService(
      *config, std::shared_ptr<identity::TokenAcquirer>(std::move(*service)), std::move(loginURI),
      std::move(store)));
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
