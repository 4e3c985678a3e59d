// The provider of an OIDC login, discovered, with the clients both logins use:
// the ID token verifier and the OAuth 2.0 client.
#pragma once

#include <memory>

#include "auth/oidc/oidc_config.hpp"
#include "platform/error.hpp"
#include "platform/oidc/discovery.hpp"
#include "platform/oidc/id_token_verifier.hpp"
#include "platform/oidc/oauth2_client.hpp"

namespace orvane::auth::oidc {

// The ID-token signing algorithms the login accepts, in this order.
extern const std::vector<std::string> kSupportedSigningAlgorithms;

struct ProviderClients {
  orvane::oidc::ProviderMetadata metadata;
  std::unique_ptr<orvane::oidc::IDTokenVerifier> verifier;
  std::unique_ptr<orvane::oidc::OAuth2Client> oauth2;
};

// Discovers the provider of `config.IssuerURL`. A failure gives "unable to
// set up new provider: %v" (with a hint when the provider's certificate is not
// trusted).
Result<ProviderClients> connectProvider(const OIDCConfig& config, const OIDCLoginEnvironment& environment);

}  // namespace orvane::auth::oidc
