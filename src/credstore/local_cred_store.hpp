// The interface of a credential store and what the stores take from their
// surroundings.
#pragma once

#include <functional>
#include <string>

#include "credstore/token_records.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/files.hpp"
#include "platform/logger.hpp"

namespace orvane::credstore {

// Where the identity-service client keeps its store files, relative to the
// user's home directory, and their names.
inline constexpr const char* kStoreDirectory = ".qen/vessctl";
inline constexpr const char* kLoginTokenFileName = "login_token_store.json";
inline constexpr const char* kSTSTokenFileName = "sts_token_store.json";

// A store of one kind of token record in one file under the home directory.
// Every operation goes to the file; nothing is kept in memory between calls.
class LocalCredStore {
 public:
  virtual ~LocalCredStore() = default;

  // The absolute path of the store file. Fails when the file does not exist
  // (an error wrapping ErrNotExist()) or the home directory is unknown.
  virtual Result<std::string> FilePath() const = 0;
  // The record for `key`. A key of the other store's type is an error.
  virtual Result<TokenRecord> ReadToken(const TokenRecordKey& key) = 0;
  // Removes the record for `key` (what that means is the store's own).
  virtual Result<void> RemoveToken(const TokenRecordKey& key) = 0;
  // Stores `record`. A record of the other store's type is an error.
  virtual Result<void> StoreToken(const TokenRecord& record) = 0;
};

// What the stores use from outside: the home directory (HOME unless replaced),
// and the wall clock and logger of the process's environment.
struct StoreEnvironment {
  std::function<Result<std::string>()> homeDirectory = files::homeDir;
  const Clock* clock = nullptr;
  Logger* logger = nullptr;
};

}  // namespace orvane::credstore
