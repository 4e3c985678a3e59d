/*
 * Keeps audience tokens in one JSON file that several processes may use at once. ReadToken checks
 * the file's permissions, takes the shared lock, decodes the list and copies out the matching
 * record. StoreToken creates the directory, takes the exclusive lock, decodes the list or begins a
 * new one, appends, prunes, encodes and commits a replacement file. Both go through tryLock and
 * readRecordsFile, and both hold the lock in a local HeldLock until they return.
 */
#include "credstore/sts_token_store.hpp"

#include <algorithm>

#include "credstore/json_format.hpp"
#include "credstore/store_files.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/format.hpp"

namespace orvane::credstore {
namespace {

using file_lock::AdvisoryLock;

enum class LockKind { shared, exclusive };

const char* lockKindName(LockKind kind) {
  return kind == LockKind::shared ? "shared" : "exclusive";
}

// A lock taken on the lock file; released (unlocked and closed) when it goes,
// a failure to unlock being logged only.
class HeldLock {
 public:
  // Expects a lock already taken as `kind`, which serves only the log text. The logger is kept by
  // address and must outlive this object.
  HeldLock(AdvisoryLock lock, LockKind kind, Logger& logger)
      : lock_(std::move(lock)), kind_(kind), logger_(&logger) {}
  // A copy would unlock the same lock a second time. With copying deleted and no move declared,
  // the guard stays in the scope that made it.
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() {
    if (auto released = lock_.unlock(); !released) {
      logger_->printf("unable to release %s lock: %v", lockKindName(kind_), released.error());
    }
  }

 private:
  AdvisoryLock lock_;
  LockKind kind_;
  Logger* logger_;
};

// One attempt at the lock on `lockPath`, without waiting.
Result<AdvisoryLock> tryLock(const std::string& lockPath, LockKind kind) {
  const char* name = lockKindName(kind);
  auto lock = AdvisoryLock::open(lockPath);
  // Failures to open or to lock carry their cause through %w, so callers can still test for it.
  if (!lock) return fail(errorf("unable to acquire %s lock on %s: %w", name, lockPath, lock.error()));
  auto taken = kind == LockKind::shared ? lock->tryLockShared() : lock->tryLockExclusive();
  if (!taken) return fail(errorf("unable to acquire %s lock on %s: %w", name, lockPath, taken.error()));
  // Here the attempt itself worked but the lock is held elsewhere, so there is no cause to wrap.
  if (!*taken) return fail(format("unable to acquire %s lock on %s", name, lockPath));
  return std::move(*lock);
}

// Takes no lock itself: the caller must already hold one. ReadToken reports the error returned
// here, while StoreToken drops it and begins a new list.
Result<STSTokenRecordsFile> readRecordsFile(const std::string& path) {
  auto text = files::readRegularFile(path, kMaxStoreFileBytes);
  if (!text) return fail(errorf("unable to read STS token records file contents: %w", text.error()));
  auto file = decodeSTSTokenRecordsFile(*text);
  if (!file) {
    return fail(
        errorf("unable to convert STS token records file contents to correct format: %w", file.error()));
  }
  // The version is compared as text, so "2" or an empty version is refused even when the records
  // decoded.
  if (file->Version != kFileVersion) {
    return fail(format("unsupported STS token records file version: %q", file->Version));
  }
  return file;
}

}  // namespace

Result<TokenRecord> STSTokenJSONStore::ReadToken(const TokenRecordKey& key) {
  const auto* audienceKey = std::get_if<STSTokenRecordKey>(&key);
  if (audienceKey == nullptr) return fail("unable to get audience for STS token to be read");

  // The lambda gives both failures, no path and a bad file, the same prefix: TRY inside it leaves
  // only the lambda.
  auto checked = [&]() -> Result<std::string> {
    TRY_ASSIGN(std::string path, storePath());
    // Checked before locking, so a missing file fails here without the lock file being opened.
    TRY(checkStoreFile(path));
    return path;
  }();
  if (!checked) return fail(errorf("unable to get get STS token credstore file: %w", checked.error()));
  const std::string& path = *checked;

  // For a store file "tokens.json" the lock file is "tokens.lock" in the same directory.
  TRY_ASSIGN(AdvisoryLock lock, tryLock(lockFilePath(path), LockKind::shared));
  const HeldLock held(std::move(lock), LockKind::shared, *environment_.logger);

  auto file = readRecordsFile(path);
  if (!file) return fail(errorf("unable to get STS token records: %w", file.error()));
  for (const auto& record : file->STSTokens) {
    if (record.Audience == audienceKey->Audience) {
      // The instant and its UTC offset travel separately, so the offset written in the file
      // survives the read.
      return STSTokenRecord{record.Audience, record.Token, record.TokenExpiry.instant,
                            record.TokenExpiry.utcOffset};
    }
  }
  return fail(format("STS token record for audience=%v not found in credstore file", audienceKey->Audience));
}

Result<void> STSTokenJSONStore::RemoveToken(const TokenRecordKey& /*key*/) {
  return ok();
}

Result<void> STSTokenJSONStore::StoreToken(const TokenRecord& record) {
  const auto* sts = std::get_if<STSTokenRecord>(&record);
  if (sts == nullptr) return fail("unable to get STS token record to be stored");
  // Must come before locking, since the lock file lives in this directory and could not be opened
  // without it.
  TRY(makeStoreDirectory(environment_, Directory));
  TRY_ASSIGN(const std::string path, storePath());

  TRY_ASSIGN(AdvisoryLock lock, tryLock(lockFilePath(path), LockKind::exclusive));
  // Held from the read to the commit. Otherwise two writers could start from the same list and the
  // later commit would lose the other's record.
  const HeldLock held(std::move(lock), LockKind::exclusive, *environment_.logger);

  // Filled by position: the expiry comes before the token here, the reverse of STSTokenRecord.
  const STSTokenJSONRecord added{sts->Audience, {sts->ExpiryTime, sts->ExpiryUTCOffset}, sts->TokenValue};
  // A missing, damaged or foreign file is replaced by one holding the new record.
  STSTokenRecordsFile file;
  if (auto current = readRecordsFile(path); current) {
    file = std::move(*current);
    file.STSTokens.push_back(added);
  } else {
    file = STSTokenRecordsFile{kFileVersion, {added}};
  }

  // Expired: the current time is strictly after the expiry.
  const auto now = environment_.clock->now();
  // With an expiry of 12:00:00, a record survives at exactly 12:00:00 and goes at any later
  // instant. The record just added is tested too.
  std::erase_if(file.STSTokens, [now](const STSTokenJSONRecord& r) { return now > r.TokenExpiry.instant; });

  // Encoded before any new file is created, so a failure here leaves the current file as it was.
  auto bytes = encodeSTSTokenRecordsFile(file);
  if (!bytes) return fail(errorf("unable to convert STS token records to JSON format: %w", bytes.error()));

  // Replaced through a new file rather than rewritten in place, so that a
  // crash or a full disk never leaves a truncated file. The lock lives on the
  // separate lock file, so the new inode changes nothing for other processes.
  auto written = [&]() -> Result<void> {
    TRY_ASSIGN(auto pending,
               atomic_file::PendingFile::create(path, *bytes,
                                                {.newFileMode = 0600,
                                                 .directoryMode = 0755,
                                                 .symlinks = atomic_file::Symlinks::replace,
                                                 .existingMode = atomic_file::ExistingMode::keep}));
    return pending.commit();
  }();
  if (!written)
    return fail(errorf("unable to write STS token records to credstore file: %w", written.error()));
  return ok();
}

}  // namespace orvane::credstore
