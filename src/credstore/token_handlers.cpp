/*
 * Passes handler calls straight to the store and returns its results unchanged. STS removal
 * differs: single records stay, and RemoveLocalStore asks the store for its path and deletes the
 * file there.
 */
#include "credstore/token_handlers.hpp"

#include "credstore/store_files.hpp"

namespace orvane::credstore {

Result<void> LoginTokenHandler::PersistInLocalStore(const TokenRecord& record) const {
  return Store->StoreToken(record);
}

Result<TokenRecord> LoginTokenHandler::ReadFromLocalStore(const TokenRecordKey& key) const {
  return Store->ReadToken(key);
}

Result<void> LoginTokenHandler::RemoveFromLocalStore(const TokenRecordKey& key) const {
  return Store->RemoveToken(key);
}

Result<void> STSTokenHandler::PersistInLocalStore(const TokenRecord& record) const {
  return Store->StoreToken(record);
}

Result<TokenRecord> STSTokenHandler::ReadFromLocalStore(const TokenRecordKey& key) const {
  return Store->ReadToken(key);
}

Result<void> STSTokenHandler::RemoveFromLocalStore(const TokenRecordKey& /*key*/) const {
  return ok();
}

Result<void> STSTokenHandler::RemoveLocalStore() const {
  auto path = Store->FilePath();
  if (!path) {
    // Nothing was stored, or it was already removed, so repeating the call succeeds.
    if (isError(path.error(), ErrNotExist())) return ok();
    return fail(path.error());
  }
  // A file that vanishes after the lookup still counts as removed.
  return removeStoreFile(*path);
}

}  // namespace orvane::credstore
