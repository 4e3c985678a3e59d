// The login-token store: one LoginTokenRecord in a file of its own, replaced
// atomically on every store and read without a lock.
#pragma once

#include <string>
#include <utility>

#include "credstore/store_files.hpp"

namespace orvane::credstore {

class LoginTokenJSONStore : public JSONFileStore {
 public:
  // The store file is home/`directory`/`fileName`.
  LoginTokenJSONStore(std::string directory, std::string fileName, StoreEnvironment environment)
      : JSONFileStore(std::move(directory), std::move(fileName), std::move(environment)) {}

  // Any key: there is one login token. Fails when the file is missing (the
  // error wraps ErrNotExist()), is not exactly 0600, cannot be decoded or is
  // not of version "1". An expired token is returned like any other.
  Result<TokenRecord> ReadToken(const TokenRecordKey& key) override;
  // Deletes the store file; a file already gone is success.
  Result<void> RemoveToken(const TokenRecordKey& key) override;
  // Writes a LoginTokenRecord as the new file (mode 0600, directories 0755):
  // a temporary file of its own in the same directory, flushed, then renamed
  // over the old one, so readers see the old file or the new one.
  Result<void> StoreToken(const TokenRecord& record) override;
};

}  // namespace orvane::credstore
