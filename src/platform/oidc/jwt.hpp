// Reading a JSON Web Token (compact JWS) without checking its signature.
//
// The token engine reads the expiry of an ID token this way; the verifier
// uses the same parser before it checks the signature.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane::oidc {

// The three parts of a compact JWS, decoded.
struct Jwt {
  nlohmann::json header;     // a JSON object with a string "alg"
  nlohmann::json claims;     // a JSON object
  std::string signingInput;  // the first two segments and the dot between them, as received
  std::string signature;     // the raw signature bytes
};

// Parses "HEADER.CLAIMS.SIGNATURE", each segment unpadded URL-safe base64;
// header and claims must be JSON objects and the header must name its "alg"
// as a string. The error names the faulty part but never holds the token.
Result<Jwt> parseJwt(std::string_view token);

}  // namespace orvane::oidc
