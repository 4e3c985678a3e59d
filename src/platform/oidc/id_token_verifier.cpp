/*
 * Checks an ID token from its text to its claims and hands back an IDToken only when each check
 * has passed. verify() parses the token, settles the algorithm, then lets verifySignature() try
 * the provider's keys; just after that are the claims read and compared with the issuer, the
 * client ID and the clock. That order matters: a refused algorithm costs no key fetch, and claim
 * values are not acted on before the signature holds. The helpers for single claims return bare
 * errors, to which verify() adds the "oidc: " prefix.
 */
#include "platform/oidc/id_token_verifier.hpp"

#include <algorithm>
#include <cmath>

#include "platform/format.hpp"
#include "platform/oidc/jwt.hpp"
#include "platform/time_text.hpp"

namespace orvane::oidc {

namespace {

using std::chrono::system_clock;

// The asymmetric JWS algorithms this verifier can check at all.
bool isAsymmetricAlgorithm(std::string_view algorithm) {
  for (const std::string_view known :
       {"RS256", "RS384", "RS512", "PS256", "PS384", "PS512", "ES256", "ES384", "ES512"}) {
    if (algorithm == known) return true;
  }
  // "none" and the HMAC names such as "HS256" end up here, so verify() refuses them whatever the
  // configured list says.
  return false;
}

std::string rfc3339(system_clock::time_point at) {
  return time_text::formatRFC3339(std::chrono::floor<std::chrono::seconds>(at));
}

// A NumericDate claim as a time; a fraction is cut toward zero.
Result<std::optional<system_clock::time_point>> numericDate(const nlohmann::json& claims, const char* name) {
  const auto found = claims.find(name);
  // An absent claim is a success that holds nullopt, so callers test twice: the outer result for a
  // malformed claim, the inner optional for a missing one.
  if (found == claims.end()) return std::optional<system_clock::time_point>();
  if (!found->is_number()) return fail(format("malformed claim %q: not a number", name));
  const double value = found->get<double>();
  // Far outside any real date; also keeps the conversion below defined.
  if (!std::isfinite(value) || std::fabs(value) > 1e13)
    return fail(format("malformed claim %q: out of range", name));
  // 1700000000.9 becomes 1700000000 and -1.5 becomes -1. The range check above must stay ahead of
  // this cast, because converting a double that does not fit into int64_t is undefined.
  return std::optional(system_clock::time_point(std::chrono::seconds(static_cast<std::int64_t>(value))));
}

// The claim may be a single string or a list, and both come out as a list: "app" gives {"app"}. A
// missing claim gives an empty list rather than an error; verify() then refuses the token because
// its client ID is not in it.
Result<std::vector<std::string>> audienceOf(const nlohmann::json& claims) {
  const auto found = claims.find("aud");
  if (found == claims.end()) return std::vector<std::string>();
  if (found->is_string()) return std::vector<std::string>{found->get<std::string>()};
  if (found->is_array()) {
    std::vector<std::string> audience;
    for (const auto& entry : *found) {
      if (!entry.is_string()) return fail("malformed claim \"aud\": not a list of strings");
      audience.push_back(entry.get<std::string>());
    }
    return audience;
  }
  return fail("malformed claim \"aud\": not a string or a list of strings");
}

// A claim of the wrong type reads the same as a missing one, namely "". A caller that must tell
// the two apart has to look at the claim itself, as verify() does for "nonce".
std::string optionalString(const nlohmann::json& claims, const char* name) {
  const auto found = claims.find(name);
  return found != claims.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

Result<void> IDTokenVerifier::verifySignature(std::string_view rawIDToken, const std::string& algorithm,
                                              const std::string& keyId) const {
  // Tries the keys that fit the token; reports whether any key id matched.
  const auto attempt = [&](const std::vector<Jwk>& keys, bool& keyIdSeen) -> bool {
    for (const Jwk& key : keys) {
      // A token without a key id lets each key be tried; otherwise a key whose id differs, or that
      // has none, is passed over.
      if (!keyId.empty() && key.keyId() != keyId) continue;
      keyIdSeen = true;
      // suits() has to come first, since Jwk::verifySignature() relies on its caller having
      // matched the algorithm to the key.
      if (key.suits(algorithm) && key.verifySignature(rawIDToken)) return true;
    }
    return false;
  };

  TRY_ASSIGN(const std::vector<Jwk> known, keys_->keys());
  bool keyIdSeen = false;
  if (attempt(known, keyIdSeen)) return ok();
  // A key id the cached set does not have, or no key id at all and no key that
  // worked: the provider may have rotated its keys. Fetch once more.
  if (!keyIdSeen || keyId.empty()) {
    TRY_ASSIGN(const std::vector<Jwk> fresh, keys_->refresh());
    // Reset so that the error below speaks of the fresh set and not of the cached one.
    keyIdSeen = false;
    if (attempt(fresh, keyIdSeen)) return ok();
    if (!keyIdSeen) return fail(format("failed to verify signature: no key with key id %q", keyId));
  }
  return fail("failed to verify signature: the signature does not match any of the provider's keys");
}

Result<IDToken> IDTokenVerifier::verify(std::string_view rawIDToken) const {
  auto jwt = parseJwt(rawIDToken);
  if (!jwt) return fail(errorf("oidc: malformed jwt: %v", jwt.error()));

  // parseJwt() has made sure that "alg" exists and is a string, so this get cannot throw.
  const std::string algorithm = jwt->header["alg"].get<std::string>();
  const bool listed = std::find(config_.supportedSigningAlgs.begin(), config_.supportedSigningAlgs.end(),
                                algorithm) != config_.supportedSigningAlgs.end();
  if (!listed || !isAsymmetricAlgorithm(algorithm)) {
    return fail(format("oidc: id token signed with unsupported algorithm, got %q", algorithm));
  }
  std::string keyId;
  if (const auto kid = jwt->header.find("kid"); kid != jwt->header.end()) {
    if (!kid->is_string()) return fail("oidc: malformed jwt header: \"kid\" is not a string");
    keyId = kid->get<std::string>();
  }
  if (auto signature = verifySignature(rawIDToken, algorithm, keyId); !signature) {
    return fail(errorf("oidc: %v", signature.error()));
  }

  const nlohmann::json& claims = jwt->claims;
  IDToken token;
  token.claims = claims;
  token.issuer = optionalString(claims, "iss");
  token.subject = optionalString(claims, "sub");
  token.nonce = optionalString(claims, "nonce");
  // optionalString() has turned a nonce of another type into "", which would look like an absent
  // one to the caller, so it is refused here. The nonce is not compared with an expected value;
  // that is left to whoever receives the token.
  if (const auto nonce = claims.find("nonce"); nonce != claims.end() && !nonce->is_string()) {
    return fail("oidc: malformed claim \"nonce\": not a string");
  }
  // The comparison is exact, so a trailing slash on one side is enough to fail. A missing "iss"
  // shows up in the message as an empty string.
  if (token.issuer != issuer_) {
    return fail(
        format("oidc: id token issued by a different provider, expected %q got %q", issuer_, token.issuer));
  }
  auto audience = audienceOf(claims);
  if (!audience) return fail(errorf("oidc: %v", audience.error()));
  token.audience = std::move(*audience);
  if (std::find(token.audience.begin(), token.audience.end(), config_.clientID) == token.audience.end()) {
    return fail(format("oidc: expected audience %q is not among the token's audiences", config_.clientID));
  }

  const system_clock::time_point now = clock_->now();
  auto expiry = numericDate(claims, "exp");
  if (!expiry) return fail(errorf("oidc: %v", expiry.error()));
  if (!*expiry) return fail("oidc: id token has no expiry (\"exp\")");
  token.expiry = **expiry;
  // The allowed clock skew is not applied to the expiry. A token is still accepted at the very
  // instant of "exp" and refused from the next clock tick on.
  if (now > token.expiry)
    return fail(format("oidc: token is expired (Token Expiry: %s)", rfc3339(token.expiry)));

  auto notBefore = numericDate(claims, "nbf");
  if (!notBefore) return fail(errorf("oidc: %v", notBefore.error()));
  // With the default skew of five minutes and a clock at 12:00:00, an "nbf" of 12:05:00 passes and
  // one of 12:05:01 is refused. A token without the claim skips the check.
  if (*notBefore && now + config_.allowedClockSkew < **notBefore) {
    return fail(format("oidc: current time %s before the nbf (not before) time: %s", rfc3339(now),
                       rfc3339(**notBefore)));
  }
  auto issuedAt = numericDate(claims, "iat");
  if (!issuedAt) return fail(errorf("oidc: %v", issuedAt.error()));
  // "iat" is optional here: without it token.issuedAt stays at the epoch and no check is made.
  if (*issuedAt) {
    token.issuedAt = **issuedAt;
    if (now + config_.allowedClockSkew < token.issuedAt) {
      return fail(format("oidc: current time %s before the iat (issued at) time: %s", rfc3339(now),
                         rfc3339(token.issuedAt)));
    }
  }
  return token;
}

}  // namespace orvane::oidc
