// The browser login at the identity service: an OAuth 2.0 authorization-code
// flow with PKCE whose front channel is the user's browser and whose callback
// is a loopback server that lives for the login. The service hands back
// either an authorization code, exchanged for a token, or a request for an
// AWS token, made from the local AWS credentials and exchanged for a token.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "identity/callback_server.hpp"
#include "identity/code_challenge.hpp"
#include "identity/token_acquirer.hpp"
#include "platform/browser.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/http_client.hpp"
#include "platform/loopback_server.hpp"
#include "platform/random.hpp"

namespace orvane::identity {

struct AuthorizationCodeFlowEnvironment;

// The front channel of a machine without a browser (a code typed in, or the
// remote-bootstrap role of the machine with one), run with the login's own
// environment. Yields the authorization code as a "pkce" tokenParams.
using NoBrowserFrontChannel = std::function<Result<tokenParams>(
    const AuthorizationCodeFlowParams& params, const codeChallengeRecord& pkce,
    const AuthorizationCodeFlowEnvironment& environment)>;

// What the login talks to; authorizationCodeFlowEnvironment() takes it from
// the process's environment.
struct AuthorizationCodeFlowEnvironment {
  http::Client* client;
  Browser* browser;
  RandomSource* random;
  const Clock* clock;
  // Standard output, for the line that names the login page URL.
  std::ostream* out;
  AWSTokenFunction awsToken;
  // Called when the callback server stops serving on its own; the one of
  // authorizationCodeFlowEnvironment() logs "failed to start local HTTP
  // server: %v" and ends the process with 1.
  loopback::ServeErrorHandler onServeError;
  // Where the callback server may listen, in order of preference.
  std::vector<std::string> callbackAddresses{"127.0.0.1", "::1"};
  // The flows without a browser; the login fails when one is asked for and
  // none is given.
  NoBrowserFrontChannel noBrowser;
};

// The login over `environment`: its HTTP client, browser, random source and
// clock; `out` for the login page line; the AWS token builder over its clock,
// HTTP client and program runner; the serve-error handler that logs to its
// logger and ends the process; and the flows without a browser reading its
// line input. `out` must outlive the result.
AuthorizationCodeFlowEnvironment authorizationCodeFlowEnvironment(const Environment& environment,
                                                                  std::ostream& out);

// Runs the login. Returns the token and its expiry; no record and no error in
// the remote-bootstrap role.
Result<std::optional<TokenRecord>> authorizationCodeFlow(const AuthorizationCodeFlowParams& params,
                                                         const AuthorizationCodeFlowEnvironment& environment);

// The browser leg's parameters: a fresh nonce, the login URL's text, the
// audience and the challenge.
Result<frontChannelParams> newFrontChannelParams(RandomSource& random, const url::URL& loginURI,
                                                 const std::string& audience,
                                                 const codeChallengeRecord& pkce);

// The login page URL: "/select-provider" below the login URI (unless its path
// already holds it) with the callback's port and address, the audience (when
// given), the nonce and the challenge among the login URI's own query
// parameters, keys in ascending order.
Result<std::string> buildFrontChannelLoginURL(const frontChannelParams& params, const std::string& address,
                                              int port);

// Starts the callback server, opens the login page URL in the browser (or
// prints it when the browser cannot be opened), and waits without a time
// limit for the first outcome of a callback. The server is shut down on every
// way out.
Result<tokenParams> openBrowserAndWaitForAuthorizationCode(
    const frontChannelParams& params, const AuthorizationCodeFlowEnvironment& environment);

}  // namespace orvane::identity
