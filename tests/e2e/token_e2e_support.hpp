// Peers and helpers of the token command's end-to-end tests: the real OpenID
// provider of tests/peers, a login at it without a browser (its development
// login and consent forms, posted directly), unsigned ID tokens with a chosen
// expiry, and the built program run with an argument vector.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/oidc_provider_peer.hpp"
#include "support/process.hpp"

namespace orvane::token_e2e {

// The directory of the source tree and of the build, from the test's environment.
std::string sourceDir();
std::string binaryDir();
// The built program.
std::string programPath();

// The OpenID provider of tests/peers.
using OidcProviderPeer = testing::OidcProviderPeer;

// The token answer of a login of `subject` at the provider (authorization
// code flow, the forms posted directly): "id_token", "access_token",
// "refresh_token", "expires_in". Test failures are recorded on error and an
// empty object is returned.
nlohmann::json loginAtProvider(const OidcProviderPeer& provider, const std::string& subject);

// An unsigned JWT whose "exp" lies `lifetime` from now.
std::string unsignedIdToken(std::chrono::seconds lifetime, const std::string& subject = "alice");

// The arguments of a token command for an OIDC user "alice" as kubectl passes
// them, with `idToken`, then `more`; the issuer is a loopback port nothing
// listens on.
std::vector<std::string> oidcTokenArguments(const std::string& idToken,
                                            const std::vector<std::string>& more = {});

// Seconds since the Unix epoch, `offset` from now.
std::int64_t unixTimeIn(std::chrono::seconds offset);

// The user entry `user` of the kubeconfig at `path` as kubectl's JSON form,
// read with our reader (null when absent).
nlohmann::json readUserEntry(const std::string& path, const std::string& user);

// The arguments of the exec entry of `user` after the leading "token" (which
// is left out), ready to run the program with.
std::vector<std::string> execArguments(const std::string& kubeconfigPath, const std::string& user);

// The variables of the exec entry of `user` (name and value), which kubectl
// sets for the program: the entry's secrets.
std::vector<std::pair<std::string, std::string>> execEnvironment(const std::string& kubeconfigPath,
                                                                 const std::string& user);

// The value of variable `name` among `variables`; empty when it is not there.
std::string variableValue(const std::vector<std::pair<std::string, std::string>>& variables,
                          const std::string& name);

// Parses an ExecCredential printed by the program: null when it is not one
// (not JSON, a trailing newline, wrong kind or API version, no token).
nlohmann::json parseExecCredential(const std::string& out);

// The ID and access tokens inside a combo token; empty on failure.
std::pair<std::string, std::string> decodeComboToken(const std::string& token);

}  // namespace orvane::token_e2e
