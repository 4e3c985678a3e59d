/*
 * Turns JSON Web Keys into cjose keys and checks JWS signatures with them. parseJwks() walks a key
 * set and passes each candidate to Jwk::import(), which vets the fields before cjose sees them and
 * records the key's family, curve, id and algorithm. suits() later compares those records with a
 * token's algorithm, and a caller must ask it before verifySignature(). The cjose key is shared by
 * the copies of a Jwk and released with the last of them.
 */
#include "platform/oidc/jwk.hpp"

#include <cjose/jwk.h>
#include <cjose/jws.h>

#include "platform/base64.hpp"
#include "platform/format.hpp"

namespace orvane::oidc {

namespace {

std::string cjoseReason(const cjose_err& err) {
  return err.message != nullptr ? std::string(err.message) : std::string("unknown cjose error");
}

// An empty name marks a curve that is not handled; import() turns it into a failure, so an
// imported EC key has a curve that suits() can compare.
std::string curveName(cjose_jwk_ec_curve curve) {
  switch (curve) {
    case CJOSE_JWK_EC_P_256: return "P-256";
    case CJOSE_JWK_EC_P_384: return "P-384";
    case CJOSE_JWK_EC_P_521: return "P-521";
    default: return "";
  }
}

// The EC curve an ES algorithm is defined over.
std::string_view curveFor(std::string_view algorithm) {
  if (algorithm == "ES256") return "P-256";
  if (algorithm == "ES384") return "P-384";
  if (algorithm == "ES512") return "P-521";
  return "";
}

bool isRsaAlgorithm(std::string_view algorithm) {
  for (const std::string_view known : {"RS256", "RS384", "RS512", "PS256", "PS384", "PS512"}) {
    if (algorithm == known) return true;
  }
  return false;
}

}  // namespace

Result<Jwk> Jwk::import(const nlohmann::json& key) {
  if (!key.is_object()) return fail("jwk is not a JSON object");
  const auto kty = key.find("kty");
  if (kty == key.end() || !kty->is_string() || (*kty != "RSA" && *kty != "EC")) {
    return fail("jwk is neither an RSA nor an EC key");
  }
  // cjose aborts the process on some malformed base64url values (a length
  // that no encoding has), so each key field is checked here first, as Go's
  // unpadded base64url decoding reads it.
  for (const char* field : {"n", "e", "d", "p", "q", "dp", "dq", "qi", "x", "y"}) {
    const auto value = key.find(field);
    if (value == key.end()) continue;
    if (!value->is_string()) return fail(format("unable to import jwk: %q is not a string", field));
    // Only the success of the decoding counts; the bytes are dropped, and cjose decodes the fields
    // again from the dumped JSON.
    if (!base64::decode(value->get<std::string>(), base64::kRawURLEncoding)) {
      return fail(format("unable to import jwk: %q is not unpadded base64url", field));
    }
  }
  const std::string text = key.dump();
  cjose_err err{};
  cjose_jwk_t* raw = cjose_jwk_import(text.c_str(), text.size(), &err);
  if (raw == nullptr) return fail(format("unable to import jwk: %s", cjoseReason(err)));
  Jwk jwk;
  // Ownership passes to the shared_ptr before the checks below, so their early returns release the
  // key too.
  jwk.key_ = std::shared_ptr<cjose_jwk_t>(raw, [](cjose_jwk_t* k) { cjose_jwk_release(k); });

  switch (cjose_jwk_get_kty(raw, &err)) {
    case CJOSE_JWK_KTY_RSA: jwk.family_ = Family::rsa; break;
    case CJOSE_JWK_KTY_EC:
      jwk.family_ = Family::ec;
      jwk.curve_ = curveName(cjose_jwk_EC_get_curve(raw, &err));
      if (jwk.curve_.empty()) return fail("jwk names an unsupported curve");
      break;
    default: return fail("jwk is neither an RSA nor an EC key");
  }
  // A "kid" or "alg" that is not a string is ignored, and the key then counts as having none.
  if (const auto kid = key.find("kid"); kid != key.end() && kid->is_string()) jwk.keyId_ = *kid;
  if (const auto alg = key.find("alg"); alg != key.end() && alg->is_string()) jwk.algorithm_ = *alg;
  return jwk;
}

// "ES256" suits a P-256 key but not a P-384 one. For "RS256" on an EC key curveFor() gives "",
// which the last line must rule out explicitly.
bool Jwk::suits(std::string_view algorithm) const {
  if (!algorithm_.empty() && algorithm_ != algorithm) return false;
  if (family_ == Family::rsa) return isRsaAlgorithm(algorithm);
  const std::string_view curve = curveFor(algorithm);
  return !curve.empty() && curve == curve_;
}

Result<void> Jwk::verifySignature(std::string_view token) const {
  cjose_err err{};
  cjose_jws_t* jws = cjose_jws_import(token.data(), token.size(), &err);
  if (jws == nullptr) return fail(format("malformed jws: %s", cjoseReason(err)));
  const bool verified = cjose_jws_verify(jws, key_.get(), &err);
  // The import made its own object, which has to be released before either return below.
  cjose_jws_release(jws);
  if (!verified) return fail("failed to verify signature");
  return ok();
}

Result<std::vector<Jwk>> parseJwks(std::string_view document) {
  const nlohmann::json parsed = nlohmann::json::parse(document, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return fail("jwks document is not a JSON object");
  const auto keys = parsed.find("keys");
  if (keys == parsed.end() || !keys->is_array()) return fail("jwks document has no \"keys\" array");
  std::vector<Jwk> result;
  for (const nlohmann::json& key : *keys) {
    if (!key.is_object()) continue;
    // A key without "use", or with another value such as "sig", is kept.
    if (const auto use = key.find("use"); use != key.end() && *use == "enc") continue;
    auto imported = Jwk::import(key);
    // A key that fails to import is dropped without an error, so one unknown key type does not
    // cost the provider's other keys. The result can therefore be an empty list and still be a
    // success.
    if (imported) result.push_back(std::move(*imported));
  }
  return result;
}

}  // namespace orvane::oidc
