// Verification of OpenID Connect ID tokens: signature with the provider's
// keys, algorithm from an allowed list, issuer, audience, expiry.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/oidc/jwks.hpp"

namespace orvane::oidc {

// The claims of a verified ID token that callers look at, and all the others.
struct IDToken {
  std::string issuer;
  std::vector<std::string> audience;
  std::string subject;
  std::chrono::system_clock::time_point expiry;
  std::chrono::system_clock::time_point issuedAt;  // the epoch when absent
  std::string nonce;                               // "" when absent
  nlohmann::json claims;                           // the whole claims object
};

struct VerifierConfig {
  // The audience the token must name (the OAuth client ID).
  std::string clientID;
  // The signing algorithms accepted, e.g. RS256. Only asymmetric JWS algorithms
  // take effect: "none" and HMAC algorithms are refused even when listed.
  std::vector<std::string> supportedSigningAlgs;
  // How far "nbf" and "iat" may lie in the future because clocks differ.
  std::chrono::seconds allowedClockSkew{std::chrono::minutes(5)};
};

// Verifies ID tokens of one issuer. Safe to share between threads.
class IDTokenVerifier {
 public:
  IDTokenVerifier(std::string issuer, std::shared_ptr<KeySet> keys, VerifierConfig config, const Clock& clock)
      : issuer_(std::move(issuer)), keys_(std::move(keys)), config_(std::move(config)), clock_(&clock) {}

  // Parses and checks `rawIDToken`. When its key id is not among the known
  // keys, the key set is fetched again once before giving up. The errors
  // never contain the token.
  Result<IDToken> verify(std::string_view rawIDToken) const;

 private:
  Result<void> verifySignature(std::string_view rawIDToken, const std::string& algorithm,
                               const std::string& keyId) const;

  std::string issuer_;
  std::shared_ptr<KeySet> keys_;
  VerifierConfig config_;
  const Clock* clock_;
};

}  // namespace orvane::oidc
