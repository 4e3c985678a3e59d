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
// Needs C++23 (std::expected): GCC 12 or later with its libstdc++. Link with
// `pkg-config --static --libs orvane-identity-client`, or in CMake with
// `find_package(orvane-identity-client)` and the target
// `orvane::identity-client`.
//
// Exceptions: no function of this header throws for a failure; failures come
// back as `Error` values. Only the standard library's own std::bad_alloc can
// escape, when memory runs out.
//
// Blocking: every call that talks to the service blocks the calling thread
// until the service has answered, each request for at most
// `ClientOptions::requestDeadline` when one is set. A login also waits for
// the user: for the browser to come back to the local callback server, or
// for the line typed in without a browser; it has no time limit of its own.
//
// Threads: one `IdentityClient` must be used from one thread at a time;
// several clients may be used from several threads at once. Clients of the
// same store directory share its files, which are locked for each read and
// write.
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

// A failure: its kind, its text and, when the service answered the request
// with an error, what the service said.
class Error {
 public:
  Error(ErrorKind kind, std::string message, int status = 0, std::string serviceMessage = {})
      : kind_(kind),
        message_(std::move(message)),
        status_(status),
        serviceMessage_(std::move(serviceMessage)) {}
  ErrorKind kind() const { return kind_; }
  // What went wrong, from the outermost step to the cause. Never holds a token.
  const std::string& message() const { return message_; }
  // The HTTP status of the service's error answer (403 for a refusal, for
  // example); 0 when the failure was not such an answer.
  int status() const { return status_; }
  // The service's own reason from that answer ("administrators only"); empty
  // when it gave none. Never holds a token.
  const std::string& serviceMessage() const { return serviceMessage_; }

 private:
  ErrorKind kind_;
  std::string message_;
  int status_;
  std::string serviceMessage_;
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

// How a client works; the defaults are those of kubectl-orvane.
struct ClientOptions {
  // Where prompts are printed and answers read; both must outlive the
  // client. Nothing means standard output and standard input.
  std::ostream* output = nullptr;
  std::istream* input = nullptr;
  // The directory of the credential store (the login token, the service
  // tokens); created when missing. Empty: ~/.qen/vessctl.
  std::string storeDirectory;
  // The longest one request to the service may take, from connecting to the
  // last byte of the answer (redirects included). Zero: 60 seconds.
  std::chrono::seconds requestDeadline{0};
  // The program run, without a shell, with the login page's URL as its one
  // argument to open it in a browser.
  std::string browserCommand = "xdg-open";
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

// A session with the service. Not copyable; movable.
class IdentityClient {
 public:
  // A client of the service that a centralized login configuration (a local
  // file, or an "https://" or "http://" URL) names. Its CA, when given, is
  // the only authority this client trusts for the service; nothing is
  // trusted for the rest of the process. A configuration at an "https://"
  // URL is fetched verifying against the system's authorities.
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
