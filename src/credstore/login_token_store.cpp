/*
 * Reads, removes and replaces the single login token kept in one file. The key plays no part,
 * since the file holds one record. Reading checks the file's mode, then loads, decodes and checks
 * the version, and each stage puts its own text in front of the error. Storing prepares the
 * directory and the bytes before it touches the old file, and leaves behind the mode that reading
 * insists on.
 */
#include "credstore/login_token_store.hpp"

#include "credstore/json_format.hpp"
#include "credstore/store_files.hpp"
#include "platform/atomic_file.hpp"
#include "platform/files.hpp"
#include "platform/format.hpp"

namespace orvane::credstore {

Result<TokenRecord> LoginTokenJSONStore::ReadToken(const TokenRecordKey& /*key*/) {
  auto checked = [&]() -> Result<std::string> {
    TRY_ASSIGN(std::string path, storePath());
    // The mode is checked before the contents are read, so a file with mode 0644 is refused
    // without being opened here.
    TRY(checkStoreFile(path));
    return path;
  }();
  if (!checked) return fail(errorf("unable get login token credstore file: %w", checked.error()));

  auto decoded = [&]() -> Result<LoginTokenJSONRecord> {
    auto text = files::readRegularFile(*checked, kMaxStoreFileBytes);
    if (!text) return fail(errorf("unable to read login token credstore file contents: %w", text.error()));
    auto record = decodeLoginTokenFile(*text);
    if (!record) {
      return fail(errorf("unable to convert login token credstore file contents to correct format: %w",
                         record.error()));
    }
    return record;
  }();
  if (!decoded)
    return fail(errorf("unable to read login token credstore file contents: %w", decoded.error()));

  // The comparison is on text, so "01" is refused just as "2" is.
  if (decoded->Version != kFileVersion) {
    return fail(format("failed to convert to login token record: unknown version %v", decoded->Version));
  }
  return LoginTokenRecord{decoded->Token, decoded->TokenExpiry.instant, decoded->TokenExpiry.utcOffset};
}

Result<void> LoginTokenJSONStore::RemoveToken(const TokenRecordKey& /*key*/) {
  // Neither mode nor contents are checked, so a file that ReadToken refuses can still be removed.
  TRY_ASSIGN(const std::string path, storePath());
  return removeStoreFile(path);
}

Result<void> LoginTokenJSONStore::StoreToken(const TokenRecord& record) {
  const auto* login = std::get_if<LoginTokenRecord>(&record);
  // The record type is checked first, so a record of the wrong kind fails before a directory or
  // file is created.
  if (login == nullptr) return fail("unable to get login token record to be stored");
  TRY(makeStoreDirectory(environment_, Directory));
  TRY_ASSIGN(const std::string path, storePath());

  // Encoding comes before the pending file, so an expiry that has no JSON form leaves the stored
  // token as it was.
  auto bytes =
      encodeLoginTokenFile({kFileVersion, {login->ExpiryTime, login->ExpiryUTCOffset}, login->TokenValue});
  if (!bytes) return fail(errorf("unable to convert login token record to JSON format: %w", bytes.error()));

  // The file itself is replaced, also when it is a symbolic link, and always
  // ends with mode 0600.
  auto pending = atomic_file::PendingFile::create(path, *bytes,
                                                  {.newFileMode = 0600,
                                                   .directoryMode = 0755,
                                                   .symlinks = atomic_file::Symlinks::replace,
                                                   .existingMode = atomic_file::ExistingMode::reset});
  if (!pending) return fail(errorf("unable to create temp login token credstore file: %w", pending.error()));
  if (auto committed = pending->commit(); !committed) {
    return fail(errorf("unable to store login token credstore file: %w", committed.error()));
  }
  return ok();
}

}  // namespace orvane::credstore
