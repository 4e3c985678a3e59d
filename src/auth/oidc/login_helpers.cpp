/*
 * Supplies the browser login with random values, the port and path of the redirect URI, and the
 * comma-separated settings for extra parameters and scopes. The functions share no state; the two
 * redirect helpers parse the URI anew on each call, so they can be used in any order.
 */
#include "auth/oidc/login_helpers.hpp"

#include "platform/base64.hpp"
#include "platform/format.hpp"

namespace orvane::auth::oidc {

namespace {

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. The
// callers deal with those themselves.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

Result<url::URL> parseRedirectURI(const std::string& redirectURI) {
  auto parsed = url::parse(redirectURI);
  if (!parsed) return fail(errorf("failed to parse URL: %v", parsed.error()));
  return parsed;
}

}  // namespace

Result<std::string> generateRandomString(RandomSource& random) {
  auto bytes = random.bytes(16);
  if (!bytes) return fail(format("failed to generate random number err:%s", bytes.error().message()));
  return base64::encode(*bytes, base64::kURLEncoding);
}

Result<std::string> parsePort(const std::string& redirectURI) {
  TRY_ASSIGN(const url::URL parsed, parseRedirectURI(redirectURI));
  const std::string port = parsed.port();
  return port.empty() ? std::string("80") : port;
}

Result<std::string> parseSubPath(const std::string& redirectURI) {
  TRY_ASSIGN(const url::URL parsed, parseRedirectURI(redirectURI));
  return parsed.path.empty() ? std::string("/") : parsed.path;
}

void addParamsToQuery(url::Values& query, const std::string& extraParams) {
  if (extraParams.empty()) return;
  for (const std::string& element : split(extraParams, ',')) {
    const std::vector<std::string> pair = split(element, '=');
    // In "a=1,b,c=3" the element "b" has one part, so a is set and c is not. A value containing
    // "=" splits into three parts and stops the loop in the same way.
    if (pair.size() != 2) return;
    query[pair[0]] = {pair[1]};
  }
}

std::vector<std::string> requestedScopes(const std::string& scopes) {
  std::vector<std::string> result{"openid"};
  if (scopes.empty()) return result;
  for (std::string& scope : split(scopes, ',')) {
    // Skips the empty parts split keeps, so "email,,groups" gives openid, email and groups.
    if (!scope.empty()) result.push_back(std::move(scope));
  }
  return result;
}

}  // namespace orvane::auth::oidc
