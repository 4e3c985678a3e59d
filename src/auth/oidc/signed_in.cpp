/*
 * Turns a token response into kubeconfig entries in two steps. The ID token is first extracted and
 * verified, and the raw string that comes back is then passed with the whole token to the saving
 * step, which does no verification of its own.
 */
#include "auth/oidc/signed_in.hpp"

#include "credentials/kubeconfig_out.hpp"
#include "platform/format.hpp"

namespace orvane::auth::oidc {
namespace {

credentials::OAuth2Token toOutToken(const orvane::oidc::Token& token) {
  credentials::OAuth2Token out;
  out.AccessToken = token.accessToken;
  out.RefreshToken = token.refreshToken;
  // A default time point means that no expiry is known, so the field is left unset instead of
  // holding the 1970 epoch.
  if (token.expiry != std::chrono::system_clock::time_point{}) out.Expiry = token.expiry;
  out.Extra = token.raw;
  return out;
}

}  // namespace

Result<std::string> verifiedIDToken(const orvane::oidc::Token& token,
                                    const orvane::oidc::IDTokenVerifier& verifier, const std::string* nonce) {
  const nlohmann::json idTokenField = token.extra("id_token");
  // An absent field, another JSON type and an empty string all end in the same error.
  if (!idTokenField.is_string() || idTokenField.get<std::string>().empty())
    return fail("no id_token field in oauth2 token");
  std::string rawIDToken = idTokenField.get<std::string>();
  auto idToken = verifier.verify(rawIDToken);
  if (!idToken) return fail(errorf("failed to verify ID token: %v", idToken.error()));
  // Compared after verification, so the nonce is read from a token whose signature has been
  // checked. A null pointer skips the comparison.
  if (nonce != nullptr && idToken->nonce != *nonce)
    return fail(errorf("invalid ID token nonce: got %q, want %q", idToken->nonce, *nonce));
  return rawIDToken;
}

Result<void> saveSignIn(const OIDCConfig& config, const std::string& rawIDToken,
                        const orvane::oidc::Token& token, bool* rejected) {
  credentials::OIDCOutConfig out{credentials::loginTarget(config)};
  out.CommandName = config.CommandName;
  out.CommandArgs = config.CommandArgs;
  out.ClientID = config.ClientID;
  out.ClientSecret = config.ClientSecret;
  out.EnableAccessToken = config.EnableAccessToken;
  out.IssuerURL = config.IssuerURL;
  out.RawIDToken = rawIDToken;
  out.OAuth2Token = toOutToken(token);
  out.IDPCACert = config.IDPCACert;
  // Validating here, ahead of the output step, lets the caller tell rejected entries from output
  // that failed.
  if (config.DryRun) {
    if (auto valid = credentials::ValidateOutConfig(out); !valid) {
      // Set to true here and not cleared elsewhere, so the caller must start it at false.
      if (rejected != nullptr) *rejected = true;
      return fail(errorf("Invalid OIDC config: %v", valid.error()));
    }
  }
  // In a dry run this prints the entries instead of writing them.
  if (auto written = credentials::ModifyOIDCKubeConfig(out); !written)
    return fail(errorf("failed to generate kubeconfig file: %v", written.error()));
  return ok();
}

}  // namespace orvane::auth::oidc
