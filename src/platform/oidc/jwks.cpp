/*
 * Fetches the provider's key set over HTTP and keeps the last good one behind a mutex, handing out
 * copies.
 */
#include "platform/oidc/jwks.hpp"

#include "platform/format.hpp"
#include "platform/server_text.hpp"

namespace orvane::oidc {

Result<std::vector<Jwk>> RemoteKeySet::keys() {
  const std::lock_guard lock(mutex_);
  if (cached_) return *cached_;
  return fetchLocked();
}

Result<std::vector<Jwk>> RemoteKeySet::refresh() {
  const std::lock_guard lock(mutex_);
  return fetchLocked();
}

// The caller must hold mutex_, which is not recursive, so this must not lock it. It stays held
// during the request, making other callers wait for the answer.
Result<std::vector<Jwk>> RemoteKeySet::fetchLocked() {
  http::Request request;
  request.url = jwksUri_;
  request.headers.set("Accept", "application/json");
  auto response = client_->send(request);
  if (!response) return fail(errorf("fetching keys %v", response.error()));
  if (response->statusCode != 200) {
    return fail(format("fetching keys: %s: %s", response->status, serverText(response->body)));
  }
  auto parsed = parseJwks(response->body);
  if (!parsed) return fail(errorf("failed to decode keys: %v", parsed.error()));
  // Reached only after a successful parse, so earlier failures leave the cache untouched.
  cached_ = *parsed;
  return std::move(*parsed);
}

}  // namespace orvane::oidc
