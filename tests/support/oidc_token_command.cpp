/*
 * Builds an ID token shaped like a JWT and the `token --type=oidc` argument list that can carry
 * it.
 */
#include "support/oidc_token_command.hpp"

#include <nlohmann/json.hpp>

#include "platform/base64.hpp"

namespace orvane::testing {

std::string unsignedIdToken(const std::string& subject, std::int64_t expiry) {
  const nlohmann::json claims = {{"sub", subject}, {"exp", expiry}};
  // Three unpadded base64url segments joined by dots, the JWT form. The last one only encodes the
  // text "sig", so the header's RS256 claim would not survive verification.
  return base64::encode(R"({"alg":"RS256"})", base64::kRawURLEncoding) + "." +
         base64::encode(claims.dump(), base64::kRawURLEncoding) + "." +
         base64::encode("sig", base64::kRawURLEncoding);
}

std::vector<std::string> oidcTokenArguments(const std::string& idToken, const std::string& user) {
  return {"token",
          "--type=oidc",
          "--id-token=" + idToken,
          "--client-id=kubectl",
          "--client-secret=secret",
          "--idp-issuer-url=http://127.0.0.1:1",
          "--refresh-token=refresh",
          "--user=" + user};
}

}  // namespace orvane::testing
