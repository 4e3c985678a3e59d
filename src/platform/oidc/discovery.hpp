// OpenID Connect discovery: the provider's endpoints, read from the issuer's
// "/.well-known/openid-configuration" document.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/http_client.hpp"
#include "platform/oidc/jwks.hpp"

namespace orvane::oidc {

// The parts of a discovery document this program uses.
struct ProviderMetadata {
  std::string issuer;
  std::string authorizationEndpoint;
  std::string tokenEndpoint;
  std::string jwksUri;
  std::string userinfoEndpoint;                            // "" when not published
  std::vector<std::string> idTokenSigningAlgsSupported;    // empty when not published
  std::string deviceAuthorizationEndpoint;                 // "" when not published (RFC 8628)
  std::vector<std::string> codeChallengeMethodsSupported;  // empty when not published (RFC 8414)

  // Whether the provider says it takes PKCE challenges of the method "S256".
  bool supportsCodeChallengeS256() const;
};

// Reads and decodes the discovery document of `issuer` with `client`. The
// document's "issuer" must equal `issuer` exactly, and it must name the
// authorization, token and key-set endpoints. Errors name the status and body of
// an unexpected answer.
Result<ProviderMetadata> discover(http::Client& client, std::string_view issuer);

// A discovered provider with its key set, fetched lazily through `client`.
struct Provider {
  ProviderMetadata metadata;
  std::shared_ptr<RemoteKeySet> keys;
};

// discover() plus the provider's remote key set.
Result<Provider> newProvider(http::Client& client, std::string_view issuer);

}  // namespace orvane::oidc
