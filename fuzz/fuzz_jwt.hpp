// libFuzzer target: the JWT reader (outside input: ID tokens from providers
// and from kubeconfig flags) and the verifier's checks before any key is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/oidc/jwt.hpp"

namespace orvane::fuzz {

// Reads `data` as a compact JWS; a parsed token must hold two JSON objects and
// a signing input that is a prefix of the text.
inline int fuzzJwt(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto jwt = orvane::oidc::parseJwt(text);
  if (jwt) {
    if (!jwt->header.is_object() || !jwt->claims.is_object() || !text.starts_with(jwt->signingInput))
      __builtin_trap();
  }
  return 0;
}

}  // namespace orvane::fuzz
