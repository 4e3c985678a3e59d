/*
 * Turns the login configuration into working clients: one discovery request yields the provider's
 * metadata and keys, from which the token verifier and the OAuth 2.0 client are built.
 */
#include "auth/oidc/provider_clients.hpp"

#include "auth/oidc/login_helpers.hpp"
#include "platform/format.hpp"

namespace orvane::auth::oidc {

// These are all public-key signatures. HS256 and "none" are left out, so a token signed with the
// shared client secret or not signed at all is not on the list.
const std::vector<std::string> kSupportedSigningAlgorithms{"RS256", "RS384", "RS512", "PS256", "PS384",
                                                           "PS512", "ES256", "ES384", "ES512"};

Result<ProviderClients> connectProvider(const OIDCConfig& config, const OIDCLoginEnvironment& environment) {
  auto provider = orvane::oidc::newProvider(*environment.httpClient, config.IssuerURL);
  if (!provider) {
    auto err = errorf("unable to set up new provider: %v", provider.error());
    // The message stays the same for each failure; only an untrusted certificate adds the hint.
    if (isError(provider.error(), http::ErrUntrustedCertificate())) {
      err = err.withHint(
          "The identity provider's certificate is not trusted here. If the issuer URL is right, add the "
          "provider's certificate authority to the login configuration (certificateAuthorityData of the oidc "
          "section, base64 of the PEM) or to the system's trust store.");
    }
    return fail(err);
  }
  ProviderClients clients;
  // The expected issuer comes from the discovered metadata, the expected audience is the client
  // ID.
  clients.verifier = std::make_unique<orvane::oidc::IDTokenVerifier>(
      provider->metadata.issuer, provider->keys,
      orvane::oidc::VerifierConfig{config.ClientID, kSupportedSigningAlgorithms}, *environment.clock);
  clients.oauth2 = std::make_unique<orvane::oidc::OAuth2Client>(
      orvane::oidc::OAuth2Config{config.ClientID, config.ClientSecret,
                                 provider->metadata.authorizationEndpoint, provider->metadata.tokenEndpoint,
                                 config.KubectlRedirectURI, requestedScopes(config.Scopes)},
      *environment.httpClient, *environment.clock);
  // Moved last, because both clients above are built from its fields.
  clients.metadata = std::move(provider->metadata);
  return clients;
}

}  // namespace orvane::auth::oidc
