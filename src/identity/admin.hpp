// The administrator's view of the identity service, made by QenClient::Admin:
// list the login sessions users hold at the service (every page) and revoke
// all sessions of one user, with the administrator's stored login token.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "credstore/token_handlers.hpp"
#include "identity/token_acquirer.hpp"
#include "platform/error.hpp"

namespace orvane::identity {

// "user is not logged in": there is no stored login token.
const Error& ErrNotLoggedIn();
// "request denied": the service refused the administrator.
const Error& ErrRequestDenied();
// "internal error": wrapped around any other failure of the service, as
// "internal error: " and the failure's text.
const Error& ErrClientInternal();

// The facade's own records, apart from the service's records of the same
// names.
namespace facade {

// One login session at the service.
struct Session {
  std::chrono::system_clock::time_point ExpirationDate;
  std::chrono::system_clock::time_point LastActiveAt;
  std::string UserID;
  std::chrono::system_clock::time_point CreationDate;
  std::string IdentityProvider;
};

}  // namespace facade

struct AdminListSessionsParams {
  // Sessions per page asked of the service.
  std::int64_t PageSize = 0;
};

struct AdminListSessionsResponse {
  // Every page's sessions, in the service's order.
  std::vector<facade::Session> Sessions;
};

struct AdminSessionRevocationParams {
  std::string User;
};

struct AdminSessionRevocationResponse {
  std::int64_t NumSessionsAffected = 0;
};

// The service's two admin operations.
class adminFlows {
 public:
  virtual ~adminFlows() = default;
  virtual Result<AdminInitiatedListSessionsResponse> ListUserSessions(
      const AdminInitiatedListSessionsParams& params) = 0;
  virtual Result<AdminInitiatedSessionRevocationResponse> RevokeUserSessions(
      const AdminInitiatedSessionRevocationParams& params) = 0;
};

// `tokenAcquirer` (which must be set) seen through its two admin operations.
std::shared_ptr<adminFlows> adminFlowsOf(std::shared_ptr<TokenAcquirer> tokenAcquirer);

class Admin {
 public:
  Admin(std::shared_ptr<adminFlows> flows, credstore::LoginTokenHandler loginTokenHandler)
      : flows_(std::move(flows)), loginTokenHandler_(std::move(loginTokenHandler)) {}

  // Every page of the users' sessions, in order, `params.PageSize` at a
  // time. Without a stored login token fails with ErrNotLoggedIn; another
  // store failure comes back unchanged. A failed page ends the listing
  // (nothing gathered is returned): ErrRequestDenied for a refusal,
  // "internal error: ..." (ErrClientInternal) for a fault of the service or
  // of the preliminary token exchange, anything else unchanged.
  Result<AdminListSessionsResponse> ListUserSessions(const AdminListSessionsParams& params) const;

  // Revokes every session of `params.User`; the number of sessions that
  // were affected. Fails as ListUserSessions does.
  Result<AdminSessionRevocationResponse> RevokeUserSessions(const AdminSessionRevocationParams& params) const;

 private:
  Result<std::string> storedLoginToken() const;

  std::shared_ptr<adminFlows> flows_;
  credstore::LoginTokenHandler loginTokenHandler_;
};

}  // namespace orvane::identity
