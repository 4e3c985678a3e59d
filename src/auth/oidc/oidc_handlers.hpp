// The two routes of the OIDC login's callback server: "/login", which sends
// the browser to the provider, and the redirect URI's path, which receives the
// provider's answer, verifies it and writes the kubeconfig.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "auth/oidc/oidc_config.hpp"
#include "platform/error.hpp"
#include "platform/loopback_server.hpp"

namespace orvane::auth::oidc {

// Where the handlers put the login's outcome; the first one counts.
using LoginResult = loopback::FirstResult<Result<void>>;

// The plain texts the browser sees.
inline constexpr const char* kAuthUnsuccessful =
    "Authentication unsuccessful. Please see terminal output or contact your cluster administrator.";
inline constexpr const char* kAuthSuccessfulThenError =
    "Successful authentication followed by some error. Please see terminal output or contact your cluster "
    "administrator.";
inline constexpr const char* kAuthSuccessful = "Authentication successful. Please close this window.";

struct OIDCHandlers {
  loopback::Handler login;
  loopback::Handler callback;
  bool offersDeviceCode = false;  // the provider publishes a device authorization endpoint
};

// Discovers the provider of `config.IssuerURL` (connectProvider) and builds
// the two handlers, bound to `state`, `nonce` and
// `result`. A discovery failure gives "unable to set up new provider: %v".
Result<OIDCHandlers> setUpOIDCClient(const OIDCConfig& config, const std::string& state,
                                     const std::string& nonce, std::shared_ptr<LoginResult> result,
                                     const OIDCLoginEnvironment& environment);

}  // namespace orvane::auth::oidc
