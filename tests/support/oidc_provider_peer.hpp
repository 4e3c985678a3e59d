// The OpenID provider of tests/peers (oidc_provider.js, on the oidc-provider
// package) on 127.0.0.1 and a port of its choosing, with one registered
// redirect URI and the clients' secret. Ended by the destructor.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/peer_process.hpp"

namespace orvane::testing {

class OidcProviderPeer {
 public:
  static constexpr const char* kClientId = "kubectl";
  static constexpr const char* kClientSecret = "token-e2e-secret";
  static constexpr const char* kRedirectUri = "http://127.0.0.1:9/callback";

  // Starts the provider with refresh-token rotation switched on or off;
  // `variables` (NAME=VALUE) are added to its environment: its switches (see
  // tests/peers/oidc_provider.js). Throws std::runtime_error when it does
  // not start.
  explicit OidcProviderPeer(bool rotateRefreshTokens, const std::string& redirectUri = kRedirectUri,
                            const std::string& clientSecret = kClientSecret,
                            const std::vector<std::string>& variables = {});

  // "http://127.0.0.1:PORT".
  const std::string& issuer() const { return peer_->firstLine(); }

 private:
  std::unique_ptr<PeerProcess> peer_;
};

}  // namespace orvane::testing
