// The identity service's operations as the client facade drives them
// (TokenAcquirer), their parameter and answer records, and the token-type
// names the exchanges use.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/url.hpp"

namespace orvane::identity {

// ---- token types -----------------------------------------------------------

inline constexpr std::string_view kGrantTypeTokenExchange = "urn:ietf:params:oauth:grant-type:token-exchange";
inline constexpr std::string_view kTokenTypeAccessToken = "urn:ietf:params:oauth:token-type:access_token";
inline constexpr std::string_view kTokenTypeLoginToken = "urn:k8s:params:oauth:token-type:login_token";
inline constexpr std::string_view kTokenTypeServiceAccount = "urn:k8s:params:oauth:token-type:serviceaccount";
inline constexpr std::string_view kTokenTypeJWT = "urn:ietf:params:oauth:token-type:jwt";
inline constexpr std::string_view kTokenTypeAWS = "urn:brovia:params:oauth:token-type:aws";

// ---- results of a login ----------------------------------------------------

// What a login flow yields: the service's access token and when it stops
// being valid.
struct TokenRecord {
  std::string Token;
  std::chrono::system_clock::time_point ExpiryTime;
};

// ---- browser authorization-code flow ---------------------------------------

struct AuthorizationCodeFlowParams {
  url::URL LoginURI;
  // True selects the flows for a machine without a browser.
  bool NoBrowser = false;
  // With NoBrowser: the remote-bootstrap URL given on the machine with the
  // browser; else empty.
  std::string RemoteBootstrapURL;
  // The audience of the token wanted (a cluster name); empty for a login token.
  std::string Audience;
  // How the texts of the flows without a browser name the program and the
  // login command the other machine runs (up to its --remote-bootstrap flag);
  // empty: the identity client's own, "vessctl" and "vessctl auth login".
  std::string ProgramName;
  std::string RemoteLoginCommand;
};

// ---- token exchange and revocation -----------------------------------------

// An empty string means the value is not given.
struct TokenExchangeFlowParams {
  std::string SubjectToken;
  std::string SubjectTokenType;
  std::string Audience;
  std::string ActorToken;
  // Required when ActorToken is given.
  std::string ActorTokenType;
};

// The answer of the token-exchange endpoint.
struct TokenExchangeResponse {
  std::string AccessToken;       // "access_token"
  std::string IssuedTokenType;   // "issued_token_type"
  std::string TokenType;         // "token_type"
  std::int64_t ExpiresIn = 0;    // "expires_in", seconds
  std::string RefreshToken;      // "refresh_token"
  std::string Error;             // "error"
  std::string ErrorDescription;  // "error_description"
};

struct TokenRevocationParams {
  std::string Token;
  std::string TokenTypeHint;
};

// ---- RC tokens -------------------------------------------------------------

// The delegated Kubernetes service accounts of a deferred RC token; absent is
// sent as null.
using DelegateMap = std::optional<std::map<std::string, std::vector<std::string>>>;

struct DeferRCTokenFlowParams {
  std::string RCToken;
  std::string KubernetesSAToken;
  DelegateMap Delegates;
  // Sent in whole seconds, the fraction cut off.
  std::chrono::nanoseconds ExpiryWindow{0};
  bool AllowCapTTL = false;
};

struct DeferRCTokenFlowResponse {
  std::string DeferredRCToken;  // "deferred_rc_token"
  std::int64_t ErrorCode = 0;   // "code"
  std::string ErrorMessage;     // "message"
};

struct UndeferRCTokenFlowParams {
  std::string DeferredRCToken;
  std::string KubernetesSAToken;
};

struct UndeferRCTokenFlowResponse {
  std::string RCToken;         // "rc_token"
  std::int64_t ErrorCode = 0;  // "code"
  std::string ErrorMessage;    // "message"
};

// ---- admin sessions --------------------------------------------------------

// One login session at the service. Times absent from the answer stay at
// the clock's epoch.
struct Session {
  std::chrono::system_clock::time_point ExpirationDate;  // "expiration_date"
  std::chrono::system_clock::time_point LastActiveAt;    // "last_active_at"
  std::string UserID;                                    // "user_id"
  std::chrono::system_clock::time_point CreationDate;    // "creation_date"
  std::string IdentityProvider;                          // "identity_provider"
};

struct AdminInitiatedListSessionsParams {
  std::string AdminLoginToken;
  std::int64_t PageSize = 0;
  // "" for the first page.
  std::string PageToken;
};

// One page of sessions.
struct AdminInitiatedListSessionsResponse {
  std::vector<Session> Sessions;  // "sessions"
  std::string NextPageToken;      // "next_page_token"; "" on the last page
};

struct AdminInitiatedSessionRevocationParams {
  std::string User;
  std::string AdminLoginToken;
};

struct AdminInitiatedSessionRevocationResponse {
  std::int64_t NumSessionsAffected = 0;  // "num_sessions_affected"
};

// ---- the interface ---------------------------------------------------------

// The identity service's operations. Failures of DeferRCToken,
// ListUserSessions, RevokeUserSessions and UndeferRCToken wrap exactly one of
// ErrInternal, ErrRequestWasDenied and ErrTokenExchangeFailed
// (identity_errors.hpp); those of the other operations wrap none of them.
class TokenAcquirer {
 public:
  virtual ~TokenAcquirer() = default;

  // Logs the user in through the browser (or the flows without one). Gives
  // no record and no error in the remote-bootstrap role.
  virtual Result<std::optional<TokenRecord>> AuthorizationCodeFlow(
      const AuthorizationCodeFlowParams& params) = 0;
  // Hands an RC token to the service and returns the deferred RC token.
  virtual Result<DeferRCTokenFlowResponse> DeferRCToken(const DeferRCTokenFlowParams& params) = 0;
  // One page of the users' sessions, as an administrator.
  virtual Result<AdminInitiatedListSessionsResponse> ListUserSessions(
      const AdminInitiatedListSessionsParams& params) = 0;
  // Revokes every session of one user, as an administrator.
  virtual Result<AdminInitiatedSessionRevocationResponse> RevokeUserSessions(
      const AdminInitiatedSessionRevocationParams& params) = 0;
  // Exchanges a token for another (OAuth 2.0 token exchange).
  virtual Result<TokenExchangeResponse> TokenExchangeFlow(const TokenExchangeFlowParams& params) = 0;
  // Revokes a token at the service.
  virtual Result<void> TokenRevocationFlow(const TokenRevocationParams& params) = 0;
  // Redeems a deferred RC token for the RC token.
  virtual Result<UndeferRCTokenFlowResponse> UndeferRCToken(const UndeferRCTokenFlowParams& params) = 0;
};

}  // namespace orvane::identity
