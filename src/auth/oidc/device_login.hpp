// The OIDC login on any device (RFC 8628): the user opens the provider's
// verification page wherever they like and enters the code this program
// shows, while it polls the token endpoint. Nothing listens on this machine.
#pragma once

#include "auth/oidc/oidc_config.hpp"
#include "platform/error.hpp"

namespace orvane::auth::oidc {

// Runs one device-code login: discovery (the provider must publish a
// device_authorization_endpoint), the device authorization request, the
// verification URI and user code on the logger, the browser opened on the URI
// when it is HTTPS or on a loopback address (never when `config.NoBrowser`),
// the polls, then the same ID token checks (no nonce) and kubeconfig entries
// as the browser login. Ctrl-C ends it at once; nothing is written before the
// token has been verified.
Result<void> deviceCodeLogin(const OIDCConfig& config, const OIDCLoginEnvironment& environment);

}  // namespace orvane::auth::oidc
