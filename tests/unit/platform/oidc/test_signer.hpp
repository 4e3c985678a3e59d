// Signing keys and tokens made in memory for the OpenID Connect tests, with
// cjose (the same library the verifier uses for checking, but the signing
// side). Throws std::runtime_error when the library fails.
#pragma once

#include <cjose/header.h>
#include <cjose/jwk.h>
#include <cjose/jws.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "platform/base64.hpp"

namespace orvane::testing {

// A private signing key with its public JWK.
class TestSigningKey {
 public:
  // A fresh RSA key (2048 bits) or EC key on P-256, P-384 or P-521.
  static TestSigningKey rsa(const std::string& keyId) {
    static const uint8_t exponent[] = {0x01, 0x00, 0x01};
    cjose_err err{};
    return TestSigningKey(cjose_jwk_create_RSA_random(2048, exponent, sizeof exponent, &err), keyId);
  }
  static TestSigningKey ec(const std::string& keyId, cjose_jwk_ec_curve curve = CJOSE_JWK_EC_P_256) {
    cjose_err err{};
    return TestSigningKey(cjose_jwk_create_EC_random(curve, &err), keyId);
  }

  const std::string& keyId() const { return keyId_; }

  // The public key as a JWK object (with its "kid").
  nlohmann::json publicJwk() const {
    cjose_err err{};
    char* text = cjose_jwk_to_json(key_.get(), false, &err);
    if (text == nullptr) throw std::runtime_error("cjose_jwk_to_json failed");
    nlohmann::json jwk = nlohmann::json::parse(text);
    std::free(text);
    return jwk;
  }

  // A compact JWS of `claims` with the header {"alg": algorithm, "kid": keyId}
  // (no "kid" when `withKeyId` is false).
  std::string sign(const std::string& algorithm, const nlohmann::json& claims, bool withKeyId = true) const {
    cjose_err err{};
    cjose_header_t* header = cjose_header_new(&err);
    cjose_header_set(header, CJOSE_HDR_ALG, algorithm.c_str(), &err);
    if (withKeyId) cjose_header_set(header, CJOSE_HDR_KID, keyId_.c_str(), &err);
    const std::string payload = claims.dump();
    cjose_jws_t* jws = cjose_jws_sign(key_.get(), header, reinterpret_cast<const uint8_t*>(payload.data()),
                                      payload.size(), &err);
    cjose_header_release(header);
    if (jws == nullptr) throw std::runtime_error(std::string("cjose_jws_sign failed: ") + err.message);
    const char* compact = nullptr;
    cjose_jws_export(jws, &compact, &err);
    std::string token = compact != nullptr ? compact : "";
    cjose_jws_release(jws);
    return token;
  }

 private:
  TestSigningKey(cjose_jwk_t* key, std::string keyId)
      : key_(key, [](cjose_jwk_t* k) { cjose_jwk_release(k); }), keyId_(std::move(keyId)) {
    if (key == nullptr) throw std::runtime_error("cjose key generation failed");
    cjose_err err{};
    cjose_jwk_set_kid(key, keyId_.c_str(), keyId_.size(), &err);
  }

  std::shared_ptr<cjose_jwk_t> key_;
  std::string keyId_;
};

// A token with the given header and claims and a signature made by hand:
// nothing for "none", HMAC-SHA256 with `secret` for "HS256".
inline std::string handMadeToken(const nlohmann::json& header, const nlohmann::json& claims,
                                 const std::string& secret = "") {
  const std::string input = base64::encode(header.dump(), base64::kRawURLEncoding) + "." +
                            base64::encode(claims.dump(), base64::kRawURLEncoding);
  if (header.value("alg", "") != "HS256") return input + ".";
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &length);
  return input + "." +
         base64::encode(std::string(reinterpret_cast<char*>(mac), length), base64::kRawURLEncoding);
}

}  // namespace orvane::testing
