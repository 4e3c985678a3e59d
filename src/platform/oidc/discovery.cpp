/*
 * Fetches a provider's discovery document over HTTP, checks it against the expected issuer and
 * turns it into ProviderMetadata. newProvider runs discover first and then pairs the metadata with
 * a key set for the document's "jwks_uri". The issuer and three endpoints are required; the other
 * fields may be absent without failing the discovery.
 */
#include "platform/oidc/discovery.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/format.hpp"
#include "platform/server_text.hpp"

namespace orvane::oidc {

namespace {

// A missing field, one of another type and an empty string all give the same error.
Result<std::string> requiredString(const nlohmann::json& document, const char* name) {
  const auto found = document.find(name);
  if (found == document.end() || !found->is_string() || found->get<std::string>().empty()) {
    return fail(format("oidc: discovery document has no %q", name));
  }
  return found->get<std::string>();
}

// The string elements of the array `name`; none when it is missing or not an
// array.
std::vector<std::string> stringList(const nlohmann::json& document, const char* name) {
  std::vector<std::string> list;
  const auto found = document.find(name);
  if (found == document.end() || !found->is_array()) return list;
  for (const auto& element : *found) {
    // Elements of other types are skipped rather than failing the document: ["S256", 1] gives just
    // "S256".
    if (element.is_string()) list.push_back(element.get<std::string>());
  }
  return list;
}

}  // namespace

// The match is exact and case-sensitive. A document without the list yields an empty one, so the
// answer is then false.
bool ProviderMetadata::supportsCodeChallengeS256() const {
  return std::ranges::find(codeChallengeMethodsSupported, "S256") != codeChallengeMethodsSupported.end();
}

Result<ProviderMetadata> discover(http::Client& client, std::string_view issuer) {
  // Trailing slashes are dropped for the URL only, which would otherwise hold "//" before
  // ".well-known". The comparison below still uses `issuer` as the caller gave it.
  std::string base(issuer);
  while (!base.empty() && base.back() == '/') base.pop_back();
  http::Request request;
  request.url = base + "/.well-known/openid-configuration";
  request.headers.set("Accept", "application/json");
  auto response = client.send(request);
  if (!response) return fail(response.error());
  if (response->statusCode != 200)
    return fail(format("%s: %s", response->status, serverText(response->body)));

  const nlohmann::json document = nlohmann::json::parse(response->body, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) {
    return fail("oidc: failed to decode provider discovery object: not a JSON object");
  }
  ProviderMetadata metadata;
  const auto issuerField = document.find("issuer");
  if (issuerField == document.end() || !issuerField->is_string()) {
    return fail("oidc: discovery document has no \"issuer\"");
  }
  metadata.issuer = issuerField->get<std::string>();
  // Compared byte for byte, so a difference of one trailing "/" fails. This comes before the
  // endpoints are read, so a document naming another issuer never supplies any.
  if (metadata.issuer != issuer) {
    return fail(format("oidc: issuer did not match the issuer returned by provider, expected %q got %q",
                       issuer, metadata.issuer));
  }
  TRY_ASSIGN(metadata.authorizationEndpoint, requiredString(document, "authorization_endpoint"));
  TRY_ASSIGN(metadata.tokenEndpoint, requiredString(document, "token_endpoint"));
  TRY_ASSIGN(metadata.jwksUri, requiredString(document, "jwks_uri"));
  // Optional: when missing or not a string, the metadata field keeps its initial value and
  // discovery goes on. The device authorization endpoint below is handled alike.
  if (const auto userinfo = document.find("userinfo_endpoint");
      userinfo != document.end() && userinfo->is_string()) {
    metadata.userinfoEndpoint = userinfo->get<std::string>();
  }
  if (const auto device = document.find("device_authorization_endpoint");
      device != document.end() && device->is_string()) {
    metadata.deviceAuthorizationEndpoint = device->get<std::string>();
  }
  metadata.idTokenSigningAlgsSupported = stringList(document, "id_token_signing_alg_values_supported");
  metadata.codeChallengeMethodsSupported = stringList(document, "code_challenge_methods_supported");
  return metadata;
}

Result<Provider> newProvider(http::Client& client, std::string_view issuer) {
  TRY_ASSIGN(ProviderMetadata metadata, discover(client, issuer));
  // Built before `metadata` is moved from, since it reads the key URI out of it.
  auto keys = std::make_shared<RemoteKeySet>(client, metadata.jwksUri);
  return Provider{std::move(metadata), std::move(keys)};
}

}  // namespace orvane::oidc
