// libFuzzer target: the OpenID provider's answers (discovery document, key set,
// token endpoint answers in JSON and form encoding, a Content-Type value, the
// answer shown in a message). Whatever is accepted must
// hold what its reader promises.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "answer_client.hpp"
#include "platform/media_type.hpp"
#include "platform/oidc/discovery.hpp"
#include "platform/oidc/jwk.hpp"
#include "platform/oidc/oauth2_client.hpp"
#include "platform/server_text.hpp"

namespace orvane::fuzz {

inline constexpr const char* kFuzzIssuer = "https://issuer.example";

inline int fuzzOidcAnswers(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  AnswerClient client(200, "application/json", text);
  if (auto metadata = oidc::discover(client, kFuzzIssuer)) {
    if (metadata->issuer != kFuzzIssuer || metadata->authorizationEndpoint.empty() ||
        metadata->tokenEndpoint.empty() || metadata->jwksUri.empty()) {
      __builtin_trap();
    }
  }

  if (auto keys = oidc::parseJwks(text)) {
    for (const auto& key : *keys) {
      (void)key.suits("RS256");
      (void)key.verifySignature("e30.e30.AA");
    }
  }

  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  for (const char* contentType : {"application/json", "application/x-www-form-urlencoded"}) {
    if (auto token = oidc::parseTokenResponse(contentType, text, now)) {
      if (token->accessToken.empty()) __builtin_trap();
      (void)token->extra("id_token");
      (void)token->valid(now);
    }
  }

  // The text as a Content-Type value: a type that parses is the one the
  // lenient reading finds, in lower case.
  if (auto parsed = http::parseMediaType(text)) {
    if (http::mediaTypeOf(text) != parsed->type || parsed->type.find('/') == std::string::npos)
      __builtin_trap();
    for (const char c : parsed->type) {
      if (c >= 'A' && c <= 'Z') __builtin_trap();
    }
  }
  // The text in a message: no control byte gets through, and its length is bounded.
  const std::string shown = serverText(text);
  for (const char c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) __builtin_trap();
  }
  if (shown.size() > 10 * kServerTextLimit + 64) __builtin_trap();
  return 0;
}

}  // namespace orvane::fuzz
