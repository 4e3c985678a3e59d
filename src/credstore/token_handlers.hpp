// The thin layer through which the identity-service client uses the stores:
// one handler per store, each holding its store.
#pragma once

#include <memory>

#include "credstore/local_cred_store.hpp"

namespace orvane::credstore {

// The login token. `Store` must be set.
struct LoginTokenHandler {
  std::shared_ptr<LocalCredStore> Store;

  // Store's StoreToken.
  Result<void> PersistInLocalStore(const TokenRecord& record) const;
  // Store's ReadToken: a missing file fails with an error wrapping ErrNotExist().
  Result<TokenRecord> ReadFromLocalStore(const TokenRecordKey& key) const;
  // Store's RemoveToken.
  Result<void> RemoveFromLocalStore(const TokenRecordKey& key) const;
};

// The audience-scoped tokens. `Store` must be set.
struct STSTokenHandler {
  std::shared_ptr<LocalCredStore> Store;

  // Store's StoreToken.
  Result<void> PersistInLocalStore(const TokenRecord& record) const;
  // Store's ReadToken.
  Result<TokenRecord> ReadFromLocalStore(const TokenRecordKey& key) const;
  // Does nothing and succeeds: single records are never removed.
  Result<void> RemoveFromLocalStore(const TokenRecordKey& key) const;
  // Deletes the whole store file (without taking its lock). A file that does
  // not exist is success; other errors come back unchanged.
  Result<void> RemoveLocalStore() const;
};

}  // namespace orvane::credstore
