// Logging in from a machine without a browser, with the help of a machine
// that has one. Machine A prints a command that carries the login page URL
// with its PKCE challenge and reads back the authorization code the user
// copies over; machine B (the remote-bootstrap role) runs the browser leg
// with A's challenge and prints that code. The verifier never leaves A, so
// the code is useless to anyone without it.
#pragma once

#include <ostream>
#include <string>

#include "identity/authorization_code_flow.hpp"
#include "identity/callback_server.hpp"
#include "identity/code_challenge.hpp"
#include "identity/token_acquirer.hpp"
#include "platform/line_input.hpp"
#include "platform/random.hpp"
#include "platform/url.hpp"

namespace orvane::identity {

// The front channel for `NoBrowser` logins: the remote-bootstrap role when
// the params carry a remote-bootstrap URL, else the typed-in code. Prompts go
// to the login environment's `out`, answers come from `input`, which must
// outlive the result. Plug it into `AuthorizationCodeFlowEnvironment::noBrowser`.
NoBrowserFrontChannel newNoBrowserFrontChannel(LineInput& input);

// `environment` with the flows without a browser reading from `input`.
AuthorizationCodeFlowEnvironment withNoBrowserFlows(AuthorizationCodeFlowEnvironment environment,
                                                    LineInput& input);

// Machine A: prints the command to run on the machine with the browser and
// the request for its output, then reads one line: the authorization code,
// as typed. Gives "" when nothing can be read (end of input, a line longer
// than the input allows).
std::string noBrowserAuthorizationCodeFlow(const AuthorizationCodeFlowParams& params,
                                           const codeChallengeRecord& pkce, LineInput& input,
                                           std::ostream& out);

// The login page URL machine A hands over: "/select-provider" joined to the
// login URI's path, its query kept, with "code_challenge",
// "code_challenge_method" and (when not empty) "audience" set; keys in
// ascending order.
std::string buildRemoteBootstrapURL(const url::URL& loginURI, const codeChallengeRecord& pkce,
                                    const std::string& audience);

// Machine B: asks whether to go on (declined: "" and no error, nothing else
// happens), checks the URL against the configured login URI before starting
// anything, runs the browser leg with A's challenge and a nonce of its own,
// then prints the copy-back warning and the authorization code alone on its
// line, and returns the code. Failures come back unchanged.
Result<std::string> remoteBootstrapAuthorizationCodeFlow(const AuthorizationCodeFlowParams& params,
                                                         const AuthorizationCodeFlowEnvironment& environment,
                                                         LineInput& input);

// The browser leg's parameters from a remote-bootstrap URL: its host (with
// port) must be the configured login URI's, byte for byte; its first
// "code_challenge" and "code_challenge_method" must not be empty; its first
// "audience" is taken as it is. The nonce is fresh; the login page is built on
// the URL as given. Fails with "invalid remote bootstrap URL: %v",
// "URL %q does not match config URL %q", "invalid remote bootstrap URL, code
// challenge is not specified" or "invalid remote bootstrap URL, code
// challenge method is not specified".
Result<frontChannelParams> newFrontChannelParamsFromRemoteBootstrap(RandomSource& random,
                                                                    const std::string& remoteBootstrapURL,
                                                                    const url::URL& configuredLoginURI);

// Prints `warning`, then asks "Do you want to continue (y/N)? " until the
// answer, trimmed and lower-cased, is "y"/"yes" (true) or "n"/"no" (false).
// Anything else is named as not valid and asked again. When the input ends
// (or a line cannot be read) the answer is no, and the prompt says so.
bool promptForYesOrNo(const std::string& warning, LineInput& input, std::ostream& out);

}  // namespace orvane::identity
