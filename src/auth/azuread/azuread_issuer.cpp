/*
 * Fetches a tenant's OpenID Connect discovery document and extracts its issuer. The URL is built
 * and checked first, then requested once through the caller's client; the body is then narrowed
 * step by step from bytes to JSON, to an object, to a string field. A failing step returns at once
 * with its own message, so the order of the checks decides what the user is told.
 */
#include "auth/azuread/azuread_issuer.hpp"

#include <nlohmann/json.hpp>

#include "platform/format.hpp"
#include "platform/url.hpp"

namespace orvane::auth::azuread {

namespace {

// The JSON type of a value in the words the messages use.
TypeName jsonTypeName(const nlohmann::json& value) {
  // Integers, unsigned integers and floats are separate types in the library; the default case
  // gives them the one word "number".
  switch (value.type()) {
    case nlohmann::json::value_t::null: return {"null"};
    case nlohmann::json::value_t::boolean: return {"boolean"};
    case nlohmann::json::value_t::array: return {"array"};
    case nlohmann::json::value_t::object: return {"object"};
    case nlohmann::json::value_t::string: return {"string"};
    default: return {"number"};
  }
}

}  // namespace

std::string azureADDiscoveryURL(const std::string& authorityOrigin, const std::string& tenant) {
  return format("%s/%s/v2.0/%s", authorityOrigin, tenant, ".well-known/openid-configuration");
}

Result<std::string> AzureADIssuerURI(const std::string& tenant, const std::string& authorityOrigin,
                                     http::Client& client) {
  const std::string discoveryURL = azureADDiscoveryURL(authorityOrigin, tenant);
  // A request can only be made for a URL that parses.
  if (auto parsed = url::parseRequestURI(discoveryURL); !parsed) {
    return fail(errorf("failed to create request to discovery path of Azure AD: %v", parsed.error()));
  }
  auto response = client.send(http::Request{"GET", discoveryURL, {}, ""});
  if (!response) return fail(errorf("failed to get discovery document: %v", response.error()));
  if (response->statusCode != 200) {
    return fail(format("received an unexpected %d status while fetching discovery document of Azure AD",
                       response->statusCode));
  }
  // With exceptions turned off, malformed input yields a discarded value instead of throwing. It
  // has to be tested before jsonTypeName sees it, whose default case would call it a number.
  const nlohmann::json document = nlohmann::json::parse(response->body, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) {
    return fail("failed to unmarshall response of discovery URI of Azure AD: invalid JSON document");
  }
  // find on a non-object simply returns end, so without this check a body such as "[]" would be
  // reported as a missing issuer rather than as the wrong kind of document.
  if (!document.is_object()) {
    return fail(
        format("failed to unmarshall response of discovery URI of Azure AD: cannot decode a JSON %s value "
               "into an object",
               jsonTypeName(document).name));
  }
  const auto issuer = document.find("issuer");
  if (issuer == document.end()) return fail("could not find issuer URI in discovery document of Azure AD");
  // The type is checked first because get<std::string> throws on any other type, a null issuer
  // included.
  if (!issuer->is_string()) {
    return fail(format("failed to parse issuer URI of Azure AD: got a %T value, want a string",
                       jsonTypeName(*issuer)));
  }
  return issuer->get<std::string>();
}

}  // namespace orvane::auth::azuread
