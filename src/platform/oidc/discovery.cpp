#include "platform/oidc/discovery.hpp"

#include <nlohmann/json.hpp>

#include "platform/format.hpp"
#include "platform/server_text.hpp"

namespace orvane::oidc {

namespace {

Result<std::string> requiredString(const nlohmann::json& document, const char* name) {
  const auto found = document.find(name);
  if (found == document.end() || !found->is_string() || found->get<std::string>().empty()) {
    return fail(format("oidc: discovery document has no %q", name));
  }
  return found->get<std::string>();
}

}  // namespace

Result<ProviderMetadata> discover(http::Client& client, std::string_view issuer) {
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
  if (metadata.issuer != issuer) {
    return fail(format("oidc: issuer did not match the issuer returned by provider, expected %q got %q",
                       issuer, metadata.issuer));
  }
  TRY_ASSIGN(metadata.authorizationEndpoint, requiredString(document, "authorization_endpoint"));
  TRY_ASSIGN(metadata.tokenEndpoint, requiredString(document, "token_endpoint"));
  TRY_ASSIGN(metadata.jwksUri, requiredString(document, "jwks_uri"));
  if (const auto userinfo = document.find("userinfo_endpoint");
      userinfo != document.end() && userinfo->is_string()) {
    metadata.userinfoEndpoint = userinfo->get<std::string>();
  }
  if (const auto algs = document.find("id_token_signing_alg_values_supported");
      algs != document.end() && algs->is_array()) {
    for (const auto& alg : *algs) {
      if (alg.is_string()) metadata.idTokenSigningAlgsSupported.push_back(alg.get<std::string>());
    }
  }
  return metadata;
}

Result<Provider> newProvider(http::Client& client, std::string_view issuer) {
  TRY_ASSIGN(ProviderMetadata metadata, discover(client, issuer));
  auto keys = std::make_shared<RemoteKeySet>(client, metadata.jwksUri);
  return Provider{std::move(metadata), std::move(keys)};
}

}  // namespace orvane::oidc
