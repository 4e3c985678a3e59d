/*
 * Runs the administrator's session calls on behalf of the logged-in user. Admin first reads the
 * login token from the local store, then sends it with the request through adminFlows, which here
 * forwards to a TokenAcquirer. Service failures pass through adminFailure, which turns them into
 * this layer's errors, while store failures are handled in storedLoginToken and never reach it.
 */
#include "identity/admin.hpp"

#include <utility>
#include <variant>

#include "identity/identity_errors.hpp"
#include "platform/format.hpp"

namespace orvane::identity {
namespace {

class tokenAcquirerAdminFlows final : public adminFlows {
 public:
  explicit tokenAcquirerAdminFlows(std::shared_ptr<TokenAcquirer> tokenAcquirer)
      : tokenAcquirer_(std::move(tokenAcquirer)) {}

  Result<AdminInitiatedListSessionsResponse> ListUserSessions(
      const AdminInitiatedListSessionsParams& params) override {
    return tokenAcquirer_->ListUserSessions(params);
  }
  Result<AdminInitiatedSessionRevocationResponse> RevokeUserSessions(
      const AdminInitiatedSessionRevocationParams& params) override {
    return tokenAcquirer_->RevokeUserSessions(params);
  }

 private:
  std::shared_ptr<TokenAcquirer> tokenAcquirer_;
};

// What the administrator's caller sees of a failed service call.
Error adminFailure(const Error& failure) {
  // The service's status and message stay with the error for the callers
  // that show them; the text is the kind's alone, as before.
  if (isError(failure, ErrInternal()) || isError(failure, ErrTokenExchangeFailed()))
    return withServiceReply(errorf("%w: %v", ErrClientInternal(), failure), failure);
  // The text is exactly "request denied", without the failure's own text that the branch above
  // appends. ErrRequestDenied is also the cause, so isError can find it.
  if (isError(failure, ErrRequestWasDenied()))
    return withServiceReply(Error(ErrRequestDenied().message(), ErrRequestDenied()), failure);
  return failure;
}

}  // namespace

const Error& ErrNotLoggedIn() {
  // Built on the first call and kept afterwards, so the returned reference stays valid; C++ makes
  // this initialisation thread-safe.
  static const Error err("user is not logged in");
  return err;
}

const Error& ErrRequestDenied() {
  static const Error err("request denied");
  return err;
}

const Error& ErrClientInternal() {
  static const Error err("internal error");
  return err;
}

std::shared_ptr<adminFlows> adminFlowsOf(std::shared_ptr<TokenAcquirer> tokenAcquirer) {
  return std::make_shared<tokenAcquirerAdminFlows>(std::move(tokenAcquirer));
}

Result<std::string> Admin::storedLoginToken() const {
  auto read = loginTokenHandler_.ReadFromLocalStore(credstore::LoginTokenRecordKey{});
  if (!read) {
    // A missing store file means no login has been saved. Other read errors keep their own text
    // and cause.
    if (isError(read.error(), ErrNotExist())) return fail(ErrNotLoggedIn());
    return fail(read.error());
  }
  // The store returns a variant, so a record of the other type is refused here rather than sent
  // on.
  const auto* login = std::get_if<credstore::LoginTokenRecord>(&*read);
  if (login == nullptr) return fail("invalid credential: the store holds no login token record");
  // The service judges the token; its expiry is not checked here.
  return login->TokenValue;
}

Result<AdminListSessionsResponse> Admin::ListUserSessions(const AdminListSessionsParams& params) const {
  // Read once, before the first page; the same token is used for all pages of this listing.
  TRY_ASSIGN(const std::string loginToken, storedLoginToken());
  AdminListSessionsResponse all;
  // An empty page token asks for the first page. If the answers carry "a", "b" and then an empty
  // token, the loop makes three calls.
  AdminInitiatedListSessionsParams page{loginToken, params.PageSize, ""};
  for (;;) {
    auto answer = flows_->ListUserSessions(page);
    if (!answer) return fail(adminFailure(answer.error()));
    for (const auto& session : answer->Sessions) {
      // Filled by position. Three of the fields are time points, so swapping them would still
      // compile.
      all.Sessions.push_back(facade::Session{session.ExpirationDate, session.LastActiveAt, session.UserID,
                                             session.CreationDate, session.IdentityProvider});
    }
    if (answer->NextPageToken.empty()) break;
    page.PageToken = answer->NextPageToken;
  }
  return all;
}

Result<AdminSessionRevocationResponse> Admin::RevokeUserSessions(
    const AdminSessionRevocationParams& params) const {
  TRY_ASSIGN(const std::string loginToken, storedLoginToken());
  // The user comes first and the login token second, unlike the list parameters, which begin with
  // the token.
  auto answer = flows_->RevokeUserSessions(AdminInitiatedSessionRevocationParams{params.User, loginToken});
  if (!answer) return fail(adminFailure(answer.error()));
  return AdminSessionRevocationResponse{answer->NumSessionsAffected};
}

}  // namespace orvane::identity
