// orvane identity client: a session with the cluster's identity service for
// programs other than kubectl-orvane.
//
// Log in once (in this machine's browser, or from a machine without one with
// the help of a machine that has one) and the login token is kept in the
// credential store under the home directory (~/.qen/vessctl); log out;
// exchange Kubernetes service-account and RC tokens for service tokens; defer
// and undefer RC tokens; list and revoke users' sessions as an
// administrator.
//
// Needs C++23. Link with `pkg-config --static --libs orvane-identity-client`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::client {

// The failures a caller may want to tell apart; everything else is `other`.
enum class ErrorKind {
  other,
  // An administrator's call without a stored login token.
  notLoggedIn,
  // The service refused an administrator's call.
  requestDenied,
  // An administrator's call failed inside the service or its token exchange.
  internal,
  // A logout without a stored login token.
  noActiveSessions,
};

class Error {
 public:
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  ErrorKind kind() const { return kind_; }
  // What went wrong, from the outermost step to the cause. Never holds a token.
  const std::string& message() const { return message_; }

 private:
  ErrorKind kind_;
  std::string message_;
};

template <class T = void>
using Result = std::expected<T, Error>;

// Where the login happens.
enum class Login {
  // This machine's browser opens the login page.
  inBrowser,
  // Prints a command to run on a machine with a browser and reads back the
  // line it prints.
  withoutBrowser,
};

// Where prompts are printed and answers read; both must outlive the client.
// Nothing means standard output and standard input.
struct ClientOptions {
  std::ostream* output = nullptr;
  std::istream* input = nullptr;
};

// A token issued by the service in exchange for another.
struct ServiceToken {
  std::string AccessToken;
  std::string IssuedTokenType;
  std::string TokenType;
  std::int64_t ExpiresIn = 0;  // seconds
};

// An RC token to hand to the service for later.
struct DeferRCTokenRequest {
  std::string RCToken;
  // Presented as bearer token when not empty.
  std::string KubernetesSAToken;
  // The delegated Kubernetes service accounts; nothing sends none.
  std::optional<std::map<std::string, std::vector<std::string>>> Delegates;
  std::chrono::seconds ExpiryWindow{0};
  bool AllowCapTTL = false;
};

// A user's login session at the service.
struct Session {
  std::string UserID;
  std::string IdentityProvider;
  std::chrono::system_clock::time_point CreationDate;
  std::chrono::system_clock::time_point LastActiveAt;
  std::chrono::system_clock::time_point ExpirationDate;
};

class IdentityClient {
 public:
  // A client of the service that a centralized login configuration (a local
  // file, or an "https://" or "http://" URL) names. Its CA, when given, is
  // trusted for the rest of the process.
  static Result<IdentityClient> FromConfig(const std::string& pathOrURL, ClientOptions options = {});

  IdentityClient(IdentityClient&&) noexcept;
  IdentityClient& operator=(IdentityClient&&) noexcept;
  ~IdentityClient();

  // Logs in and keeps the login token; prints "You are now logged in.".
  Result<void> SSOLogin(Login login);
  // On the machine with the browser: completes the login page of the URL a
  // machine without one printed, and prints the line to copy back there.
  // Stores nothing.
  Result<void> RemoteBootstrap(const std::string& remoteBootstrapURL);
  // Revokes the stored login token and removes the stored tokens.
  Result<void> SSOLogout();

  Result<ServiceToken> KubernetesSATokenExchange(const std::string& serviceAccountToken,
                                                 const std::string& audience);
  // With `serviceAccountToken` as actor when it is not empty.
  Result<ServiceToken> DelegatedRCTokenExchange(const std::string& rcToken,
                                                const std::string& serviceAccountToken,
                                                const std::string& audience);
  // The deferred RC token.
  Result<std::string> DeferRCToken(const DeferRCTokenRequest& request);
  // The RC token behind a deferred one.
  Result<std::string> UndeferRCToken(const std::string& deferredRCToken,
                                     const std::string& serviceAccountToken);

  // As an administrator (with the stored login token): every user's
  // sessions, `pageSize` per request to the service.
  Result<std::vector<Session>> ListUserSessions(std::int64_t pageSize);
  // As an administrator: revokes every session of `user`; how many there were.
  Result<std::int64_t> RevokeUserSessions(const std::string& user);

 private:
  struct State;
  explicit IdentityClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orvane::client
