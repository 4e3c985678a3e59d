// The audience-token store: a list of STSTokenRecords, oldest first, in one
// file guarded by advisory locks on a lock file beside it (readers share, a
// writer excludes everyone; nobody waits). Expired records are dropped when a
// record is stored.
#pragma once

#include <string>
#include <utility>

#include "credstore/store_files.hpp"

namespace orvane::credstore {

class STSTokenJSONStore : public JSONFileStore {
 public:
  // The store file is home/`directory`/`fileName`.
  STSTokenJSONStore(std::string directory, std::string fileName, StoreEnvironment environment)
      : JSONFileStore(std::move(directory), std::move(fileName), std::move(environment)) {}

  // The first record, in file order, for the key's audience, expired or not.
  // Needs an STSTokenRecordKey, a 0600 file and the shared lock, taken in one
  // attempt: while another process writes, it fails at once.
  Result<TokenRecord> ReadToken(const TokenRecordKey& key) override;
  // Does nothing: records leave the file only when they expire.
  Result<void> RemoveToken(const TokenRecordKey& key) override;
  // Appends an STSTokenRecord under the exclusive lock (one attempt), drops
  // the records whose expiry is before the clock's now, and replaces the file
  // atomically (new file mode 0600, an existing file keeps its mode). A file
  // that cannot be read as version "1" is started afresh.
  Result<void> StoreToken(const TokenRecord& record) override;
};

}  // namespace orvane::credstore
