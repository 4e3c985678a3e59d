// Public keys of an OpenID provider (JSON Web Keys) and the check of a JWS
// signature with one of them. The cryptography is cjose's over OpenSSL.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

struct _cjose_jwk_int;

namespace orvane::oidc {

// One imported public key. Copies share the key.
class Jwk {
 public:
  // Imports an RSA or EC key given as a JWK object. Symmetric keys and keys of
  // other types are refused.
  static Result<Jwk> import(const nlohmann::json& key);

  // The key's "kid", or "" when it has none.
  const std::string& keyId() const { return keyId_; }

  // True when a signature made with `algorithm` can be checked with this key:
  // RS* and PS* need an RSA key, ES256/ES384/ES512 an EC key on P-256/P-384/
  // P-521, and a key that names its own "alg" only suits that one. Anything
  // else (HMAC, "none") suits no key.
  bool suits(std::string_view algorithm) const;

  // Checks the signature of the compact JWS `token` with this key. The
  // caller has already checked that the header's algorithm suits the key.
  Result<void> verifySignature(std::string_view token) const;

 private:
  enum class Family { rsa, ec };
  std::shared_ptr<_cjose_jwk_int> key_;
  std::string keyId_;
  std::string algorithm_;  // the key's own "alg", possibly empty
  Family family_ = Family::rsa;
  std::string curve_;  // "P-256", "P-384" or "P-521" for EC keys
};

// The signing keys of a JWK Set document ({"keys": [...]}). Keys that cannot be
// imported, or that are marked for encryption ("use": "enc"), are left out.
// Fails when the document is not a JSON object with a "keys" array.
Result<std::vector<Jwk>> parseJwks(std::string_view document);

}  // namespace orvane::oidc
