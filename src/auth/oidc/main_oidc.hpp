// The OIDC browser login: a local callback server on the redirect URI's port,
// the browser sent through "/login" to the provider, the code exchanged and
// the ID token verified on the way back, and the kubeconfig written.
#pragma once

#include "auth/oidc/oidc_config.hpp"
#include "platform/error.hpp"

namespace orvane::auth::oidc {

// Runs one login and returns when a handler has reported its outcome: nothing
// on success, else the first failure (the messages of each step). The server
// listens on the loopback interface only and is shut down before returning.
// Waits without a time limit.
Result<void> MainOIDC(const OIDCConfig& config, const OIDCLoginEnvironment& environment);

}  // namespace orvane::auth::oidc
