// The provider's published key set (the "jwks_uri" of its discovery document).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/http_client.hpp"
#include "platform/oidc/jwk.hpp"

namespace orvane::oidc {

// Where a verifier gets the keys that signatures are checked with.
class KeySet {
 public:
  virtual ~KeySet() = default;
  // The keys known now, fetched on first use and kept afterwards.
  virtual Result<std::vector<Jwk>> keys() = 0;
  // Fetches the keys again (the provider may have rotated them) and keeps the
  // new set; a failed fetch keeps the old one.
  virtual Result<std::vector<Jwk>> refresh() = 0;
};

// A key set read over HTTP with the given client. Safe to use from several
// threads; concurrent first uses fetch once.
class RemoteKeySet final : public KeySet {
 public:
  RemoteKeySet(http::Client& client, std::string jwksUri) : client_(&client), jwksUri_(std::move(jwksUri)) {}

  Result<std::vector<Jwk>> keys() override;
  Result<std::vector<Jwk>> refresh() override;

 private:
  Result<std::vector<Jwk>> fetchLocked();

  http::Client* client_;
  std::string jwksUri_;
  std::mutex mutex_;
  std::optional<std::vector<Jwk>> cached_;
};

}  // namespace orvane::oidc
