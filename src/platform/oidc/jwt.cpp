/*
 * Splits a compact token at its dots and decodes each part, stopping at the first faulty one; the
 * signature is decoded but not checked.
 */
#include "platform/oidc/jwt.hpp"

#include "platform/base64.hpp"
#include "platform/format.hpp"

namespace orvane::oidc {

namespace {

// The errors carry the name of the part, not its content.
Result<nlohmann::json> decodeJsonObject(std::string_view segment, std::string_view part) {
  auto bytes = base64::decode(segment, base64::kRawURLEncoding);
  if (!bytes) return fail(errorf("malformed jwt %s: %v", part, bytes.error()));
  nlohmann::json value = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail(format("malformed jwt %s: not valid JSON", part));
  if (!value.is_object()) return fail(format("malformed jwt %s: not a JSON object", part));
  return value;
}

}  // namespace

Result<Jwt> parseJwt(std::string_view token) {
  const std::size_t first = token.find('.');
  // Without a first dot the second search is skipped, as npos + 1 would wrap to 0 and start over.
  // For "aa.bb.cc" first is 2 and second is 5, so the payload is the two characters from index 3.
  const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return fail("malformed jwt: expected three dot-separated segments");
  }
  Jwt jwt;
  TRY_ASSIGN(jwt.header, decodeJsonObject(token.substr(0, first), "header"));
  if (!jwt.header.contains("alg") || !jwt.header["alg"].is_string()) {
    return fail("malformed jwt header: no \"alg\" string");
  }
  TRY_ASSIGN(jwt.claims, decodeJsonObject(token.substr(first + 1, second - first - 1), "payload"));
  auto signature = base64::decode(token.substr(second + 1), base64::kRawURLEncoding);
  if (!signature) return fail(errorf("malformed jwt signature: %v", signature.error()));
  jwt.signature = std::move(*signature);
  // Copied from the received text, because re-encoding the JSON could give different bytes from
  // those signed.
  jwt.signingInput = std::string(token.substr(0, second));
  return jwt;
}

}  // namespace orvane::oidc
