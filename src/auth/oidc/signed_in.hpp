// What both OIDC logins (browser and device) do with the provider's token:
// check the ID token in it and write (or, in a dry run, print) the kubeconfig
// entries.
#pragma once

#include <string>

#include "auth/oidc/oidc_config.hpp"
#include "platform/error.hpp"
#include "platform/oidc/id_token_verifier.hpp"
#include "platform/oidc/oauth2_client.hpp"

namespace orvane::auth::oidc {

// The token's "id_token", verified by `verifier` (issuer, audience, expiry,
// signature); when `nonce` is given, the token's nonce must equal it. Fails
// with "no id_token field in oauth2 token", "failed to verify ID token: %v"
// or "invalid ID token nonce: got %q, want %q".
Result<std::string> verifiedIDToken(const orvane::oidc::Token& token,
                                    const orvane::oidc::IDTokenVerifier& verifier, const std::string* nonce);

// Writes the entries of `config` holding `rawIDToken` and `token`. A dry run
// first validates them ("Invalid OIDC config: %v"; *rejected is set), then
// prints them; a write that fails gives "failed to generate kubeconfig file: %v".
Result<void> saveSignIn(const OIDCConfig& config, const std::string& rawIDToken,
                        const orvane::oidc::Token& token, bool* rejected = nullptr);

}  // namespace orvane::auth::oidc
