/*
 * Runs the Node OpenID provider script as a PeerProcess and takes the first line it prints as the
 * issuer URL. The script gets its settings through environment variables, not arguments.
 */
#include "support/oidc_provider_peer.hpp"

#include <cstdlib>
#include <stdexcept>

#include "support/process.hpp"

namespace orvane::testing {

OidcProviderPeer::OidcProviderPeer(bool rotateRefreshTokens, const std::string& redirectUri,
                                   const std::string& clientSecret,
                                   const std::vector<std::string>& variables) {
  const char* source = std::getenv("ORVANE_SOURCE_DIR");
  const std::string script = std::string(source != nullptr ? source : ".") + "/tests/peers/oidc_provider.js";
  std::vector<std::string> environment =
      environmentWith({{"REDIRECT_URIS", redirectUri},
                       {"CLIENT_SECRET", clientSecret},
                       {"ROTATE_REFRESH", rotateRefreshTokens ? "1" : "0"}});
  environment.insert(environment.end(), variables.begin(), variables.end());
  peer_ = std::make_unique<PeerProcess>("node", std::vector<std::string>{script}, environment);
  // PeerProcess only ensures that some line was printed, so other text on it is rejected here. The
  // throw destroys peer_, which ends the process.
  if (!issuer().starts_with("http://127.0.0.1:")) throw std::runtime_error("oidc provider did not start");
}

}  // namespace orvane::testing
