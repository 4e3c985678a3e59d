// QenClient's operations for callers that keep a session with the identity
// service: log in and keep the login token, hand a login over, log out,
// exchange service-account and RC tokens, defer and undefer RC tokens.
#include "identity/client_sessions.hpp"

#include <utility>
#include <variant>

#include "identity/qen_client.hpp"
#include "platform/format.hpp"

namespace orvane::identity {

// The error is built on the first call and lives until the program ends, so the returned reference
// stays valid; SSOLogout fails with it when the store has no login record.
const Error& ErrNoActiveSessions() {
  static const Error err("no active sessions found on this machine");
  return err;
}

// RemoteBootstrapURL is left empty here, which is what makes the acquirer run an ordinary login
// and not the remote-bootstrap role. The steps run in a fixed order: get the token, check its
// expiry, store it, then drop the old audience tokens.
Result<void> QenClient::SSOLogin(NoBrowser noBrowser) {
  AuthorizationCodeFlowParams params;
  params.LoginURI = loginURI_;
  params.NoBrowser = noBrowser == NoBrowser::on;
  params.ProgramName = programName_;
  params.RemoteLoginCommand = remoteLoginCommand_;
  auto login = tokenAcquirer_->AuthorizationCodeFlow(params);
  if (!login) return fail(ErrorLogin{"unable to perform SSO login", login.error()}.error());
  // Only the remote-bootstrap role ends without a record, and it is not
  // asked for here.
  if (!login->has_value())
    return fail(ErrorLogin{"unable to perform SSO login", Error("the login gave no token")}.error());
  const TokenRecord& token = **login;
  // Checked before anything is stored, so an expired token leaves both stores as they were. The
  // comparison is strict: with an expiry of 12:00:00 the token passes at 12:00:00 and fails just
  // after it.
  if (clock_->now() > token.ExpiryTime) return fail("received expired login token");

  // Stored before the STS tokens are removed: if this write fails, the audience tokens of the
  // earlier login are still in place.
  if (auto stored = loginTokenHandler_.PersistInLocalStore(
          credstore::LoginTokenRecord{.TokenValue = token.Token, .ExpiryTime = token.ExpiryTime});
      !stored) {
    return fail(errorf("unable to persist login token in local credstore: %w", stored.error()));
  }
  // Audience tokens of an earlier login must not outlive it.
  if (auto removed = stsTokenHandler_.RemoveLocalStore(); !removed)
    return fail(errorf("unable to remove obsolete STS tokens from local credstore: %w", removed.error()));
  *out_ << "You are now logged in."
        << "\n";
  out_->flush();
  return ok();
}

// Plays the part of the machine that has the browser. The URL comes from the other machine's
// dialogue, and a non-empty one selects this role within the no-browser flow.
Result<void> QenClient::RemoteBootstrap(const std::string& remoteBootstrapURL) {
  AuthorizationCodeFlowParams params;
  params.LoginURI = loginURI_;
  params.NoBrowser = true;
  params.RemoteBootstrapURL = remoteBootstrapURL;
  params.ProgramName = programName_;
  params.RemoteLoginCommand = remoteLoginCommand_;
  // Only success or failure matters here: the login ends on the other machine, so nothing is
  // stored on this one.
  TRY(tokenAcquirer_->AuthorizationCodeFlow(params));
  return ok();
}

// Revokes the login token at the service first, then clears the local login token, then the STS
// tokens. The revocation needs the stored token's value, so the local record must not be removed
// before it.
Result<void> QenClient::SSOLogout() {
  auto read = loginTokenHandler_.ReadFromLocalStore(credstore::LoginTokenRecordKey{});
  if (!read) {
    // A missing record means that nobody is logged in and gets its own error; other read failures
    // are reported as faults of the store.
    if (isError(read.error(), ErrNotExist())) return fail(ErrNoActiveSessions());
    return fail(errorf("read from Login Token store: %v", read.error()));
  }
  // The pointer refers into `read`, which must stay alive and unchanged until the revocation below
  // has used the token.
  const auto* login = std::get_if<credstore::LoginTokenRecord>(&*read);
  if (login == nullptr) return fail("parse Login Token: the store answered a record of another kind");

  // A failed revocation keeps everything, so that the logout can be repeated.
  if (auto revoked =
          tokenAcquirer_->TokenRevocationFlow(TokenRevocationParams{login->TokenValue, "login_token"});
      !revoked) {
    return fail(errorf("revoke Login Token: %v", revoked.error()));
  }
  if (auto removed = loginTokenHandler_.RemoveFromLocalStore(credstore::LoginTokenRecordKey{}); !removed)
    return fail(errorf("clear Login Token store: %w", removed.error()));
  if (auto removed = stsTokenHandler_.RemoveLocalStore(); !removed)
    return fail(errorf("clear STS Token store: %w", removed.error()));
  return ok();
}

// Sends the service account token as the subject, with no actor token. Neither local store is read
// or written, so this works without a login.
Result<KubernetesSATokenExchangeResponse> QenClient::KubernetesSATokenExchange(
    const std::string& serviceAccountToken, const std::string& audience) {
  TokenExchangeFlowParams params;
  params.SubjectToken = serviceAccountToken;
  params.SubjectTokenType = std::string(kTokenTypeServiceAccount);
  params.Audience = audience;
  auto answer = tokenAcquirer_->TokenExchangeFlow(params);
  if (!answer)
    return fail(
        errorf("failed to exchange Kubernetes service account token for an STS token: %v", answer.error()));
  // The values are matched by position, and the first three are all strings: a changed field order
  // would still compile but mix them up. The answer's TokenType lands in SubjectTokenType.
  return KubernetesSATokenExchangeResponse{answer->AccessToken, answer->IssuedTokenType, answer->TokenType,
                                           answer->ExpiresIn};
}

// Here the RC token is the subject and the service account token is the actor, whereas
// KubernetesSATokenExchange sends the service account token as the subject.
Result<QenSTSTokenExchangeResponse> QenClient::DelegatedRCTokenExchange(
    const DelegatedRCTokenExchangeParams& params) {
  TokenExchangeFlowParams exchange;
  exchange.SubjectToken = params.RCToken;
  exchange.SubjectTokenType = std::string(kTokenTypeJWT);
  exchange.Audience = params.Audience;
  // An empty actor token sends no actor at all, whatever its type.
  exchange.ActorToken = params.KubernetesSAToken;
  exchange.ActorTokenType = std::string(kTokenTypeServiceAccount);
  auto answer = tokenAcquirer_->TokenExchangeFlow(exchange);
  if (!answer) return fail(errorf("failed to exchange an RC token for an STS token: %v", answer.error()));
  return QenSTSTokenExchangeResponse{answer->AccessToken, answer->IssuedTokenType, answer->TokenType,
                                     answer->ExpiresIn};
}

Result<DeferRCTokenResponse> QenClient::DeferRCToken(const DeferRCTokenParams& params) {
  // Filled by position: RCToken and KubernetesSAToken are both strings, so swapping them would
  // compile unnoticed.
  auto answer = tokenAcquirer_->DeferRCToken(DeferRCTokenFlowParams{
      params.RCToken, params.KubernetesSAToken, params.Delegates, params.ExpiryWindow, params.AllowCapTTL});
  if (!answer) return fail(errorf("failed to defer the RC token: %v", answer.error()));
  return DeferRCTokenResponse{answer->DeferredRCToken};
}

Result<UndeferRCTokenResponse> QenClient::UndeferRCToken(const UndeferRCTokenParams& params) {
  auto answer = tokenAcquirer_->UndeferRCToken(
      UndeferRCTokenFlowParams{params.DeferredRCToken, params.KubernetesSAToken});
  if (!answer) return fail(errorf("failed to undefer the deferred RC token: %v", answer.error()));
  return UndeferRCTokenResponse{answer->RCToken};
}

// Built from the same acquirer and login token handler that SSOLogin uses, so admin operations
// work with the login stored there.
identity::Admin QenClient::Admin() const {
  return identity::Admin(adminFlowsOf(tokenAcquirer_), loginTokenHandler_);
}

}  // namespace orvane::identity
