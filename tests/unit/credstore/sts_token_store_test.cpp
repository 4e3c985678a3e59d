/*
 * Drives the JSON store for STS tokens against real files under the fixture's home directory and
 * checks the file as well as the results. A store appends the new record, drops expired ones and
 * replaces the file, while a read looks up the first record for an audience and ignores expiry.
 * The file on disk is the state that steps share, since the helpers build a new store for each
 * call. Time moves only when a test advances the fixture's clock, so expiry can be checked to the
 * second. The last test covers how the lock file's path is derived from the store's path.
 */
#include "credstore/sts_token_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "credstore/json_format.hpp"
#include "credstore/login_token_store.hpp"
#include "credstore/store_files.hpp"
#include "credstore/token_handlers.hpp"
#include "store_fixture.hpp"

namespace orvane::credstore {
namespace {

using namespace std::chrono;

class STSTokenStoreTest : public StoreFixture {
 protected:
  // Each call builds a new store over the same file, so a record written through one and read
  // through another has to have gone through the disk.
  std::shared_ptr<STSTokenJSONStore> store() {
    return std::make_shared<STSTokenJSONStore>(kStoreDirectory, kSTSTokenFileName, environment());
  }
  std::string path() const { return storeFile(kSTSTokenFileName); }

  // The audiences of the file, in order, or the reason it cannot be decoded.
  std::vector<std::string> audiences() const {
    // Decodes the file directly instead of going through ReadToken, so it still works when the
    // file's mode makes ReadToken refuse. A decoding failure comes back as a one-element list,
    // which makes the comparison fail with the reason printed.
    auto file = decodeSTSTokenRecordsFile(contentOf(path()));
    if (!file) return {"undecodable: " + file.error().message()};
    std::vector<std::string> names;
    for (const auto& record : file->STSTokens) names.push_back(record.Audience);
    return names;
  }

  // The token of the record read for `audience`, or the error's text.
  std::string readToken(const std::string& audience) {
    // Error text and token share one return type, so a single EXPECT_EQ can expect either outcome.
    auto read = store()->ReadToken(STSTokenRecordKey{audience});
    if (!read) return read.error().message();
    return std::get<STSTokenRecord>(*read).TokenValue;
  }
};

TEST_F(STSTokenStoreTest, RecordsAreAppendedAndTheFirstForAnAudienceIsRead) {
  auto s = store();
  // The last member is the UTC offset the expiry is written in. start() + 1h is 01:00 UTC on 1
  // January 2026, which at -01:30 becomes 23:30 on 31 December 2025 in the file.
  const STSTokenRecord first{"prod", "p1", start() + hours{1}, minutes{-90}};
  ASSERT_TRUE(s->StoreToken(first));
  // The first store creates the directory, the token file and the lock file. The lock file stays
  // behind after the call, and both files are for the owner alone.
  EXPECT_EQ(modeOf(home_.file(".qen/vessctl")), 0755);
  EXPECT_EQ(modeOf(path()), 0600);
  EXPECT_EQ(modeOf(home_.file(".qen/vessctl/sts_token_store.lock")), 0600);
  // Compares exact bytes, so key order, the absence of blanks and the absence of a final newline
  // are all part of the format.
  EXPECT_EQ(
      contentOf(path()),
      R"({"version":"1","tokens":[{"audience":"prod","token_expiry":"2025-12-31T23:30:00-01:30","token":"p1"}]})");

  ASSERT_TRUE(s->StoreToken(STSTokenRecord{"dev", "d1", start() + hours{1}, {}}));
  // The same audience again keeps both; reading gives the older one.
  ASSERT_TRUE(s->StoreToken(STSTokenRecord{"prod", "p2", start() + hours{2}, {}}));
  EXPECT_EQ(audiences(), (std::vector<std::string>{"prod", "dev", "prod"}));
  auto read = s->ReadToken(STSTokenRecordKey{"prod"});
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(std::get<STSTokenRecord>(*read), first);
  EXPECT_EQ(readToken("dev"), "d1");
  // Audiences are matched with regard to case: "prod" is in the file twice, and "Prod" still finds
  // nothing.
  EXPECT_EQ(readToken("Prod"), "STS token record for audience=Prod not found in credstore file");
  EXPECT_TRUE(log_.str().empty()) << log_.str();
}

TEST_F(STSTokenStoreTest, ExpiredRecordsLeaveAtTheNextStoreOnly) {
  auto s = store();
  ASSERT_TRUE(s->StoreToken(STSTokenRecord{"a", "ta", start(), {}}));  // expires exactly now: kept
  // This store is the first that could prune "a", whose expiry equals the current time. A record
  // goes only once its expiry lies before now.
  ASSERT_TRUE(s->StoreToken(STSTokenRecord{"b", "tb", start() + seconds{1}, {}}));
  EXPECT_EQ(audiences(), (std::vector<std::string>{"a", "b"}));

  // Now "a" is one second past its expiry and "b" expires at this very instant.
  clock_.advance(seconds{1});
  // Reading never drops or skips an expired record.
  EXPECT_EQ(readToken("a"), "ta");
  // Storing "c" prunes "a" and keeps "b", the same boundary as before, reached this time by moving
  // the clock.
  ASSERT_TRUE(s->StoreToken(STSTokenRecord{"c", "tc", start() + hours{1}, {}}));
  EXPECT_EQ(audiences(), (std::vector<std::string>{"b", "c"}));

  clock_.advance(hours{2});
  // The time is start() + 2h 1s, past the expiry of both "b" (+1s) and "c" (+1h), so one store
  // removes several records.
  ASSERT_TRUE(s->StoreToken(STSTokenRecord{"d", "td", start() + hours{3}, {}}));
  EXPECT_EQ(audiences(), (std::vector<std::string>{"d"}));
  // Once every record has expired, a record already expired when stored leaves an empty list.
  clock_.advance(hours{2});
  // The time is start() + 4h 1s. Pruning covers the record being stored too, so "e" is dropped
  // along with "d", yet the call succeeds and the file stays with an empty array.
  ASSERT_TRUE(s->StoreToken(STSTokenRecord{"e", "te", start(), {}}));
  EXPECT_EQ(contentOf(path()), R"({"version":"1","tokens":[]})");
}

TEST_F(STSTokenStoreTest, AFileThatCannotBeReadIsReplacedAtTheNextStore) {
  const std::string valid =
      R"({"version":"1","tokens":[{"audience":"old","token_expiry":"2030-01-01T00:00:00Z","token":"t"}]})";
  const std::string recordsPrefix = "unable to get STS token records: ";
  // Decoding errors carry this longer prefix; an unsupported version is reported straight after
  // the shorter one.
  const std::string formatPrefix =
      recordsPrefix + "unable to convert STS token records file contents to correct format: ";
  struct Case {
    const char* name;
    std::string content;
    std::string wantReadError;
  };
  // The damaged case keeps 40 bytes of the valid text, which end in the middle of the audience,
  // after "ol. The string is never closed, so the parser reports column 41, one past the last
  // byte.
  const Case cases[] = {
      {"another version", R"({"version":"2","tokens":[]})",
       recordsPrefix + R"(unsupported STS token records file version: "2")"},
      {"no version", R"({"tokens":[]})", recordsPrefix + R"(unsupported STS token records file version: "")"},
      {"an undeclared key", R"({"version":"1","tokens":[],"owner":"x"})",
       formatPrefix + R"(json: unknown field "owner")"},
      {"damaged", valid.substr(0, 40),
       formatPrefix + "invalid JSON: parse error at line 1, column 41: syntax error "
                      "while parsing value - invalid string: missing closing quote"},
      {"empty", "", formatPrefix + "EOF"},
      {"not UTF-8", "\xff\xfe{}",
       formatPrefix + "invalid JSON: parse error at line 1, column 1: syntax error while "
                      "parsing value - invalid literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeStoreFile(kSTSTokenFileName, c.content);
    // Reads before storing, because the store below replaces the content that has to cause the
    // error.
    EXPECT_EQ(readToken("old"), c.wantReadError);
    // Storing succeeds although the old content cannot be decoded. Nothing is salvaged from it:
    // the new file holds the new record alone.
    ASSERT_TRUE(store()->StoreToken(STSTokenRecord{"new", "n", start() + hours{1}, {}}));
    EXPECT_EQ(audiences(), (std::vector<std::string>{"new"}));
    EXPECT_EQ(readToken("new"), "n");
  }
}

TEST_F(STSTokenStoreTest, SpecialStoreFilesNeitherHangNorCrash) {
  const std::string notRegular =
      "unable to get STS token records: unable to read STS token records file "
      "contents: read " +
      path() + ": not a regular file";
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::string wantReadError;
    const char* wantStoreError;  // nullptr: the store replaces the file
  };
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a store that opened it that way would hang the test.
  const std::vector<Case> cases = {
      {"a FIFO without a writer", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, notRegular,
       nullptr},
      {"100 MB",
       [](const std::string& p) {
         ::close(::open(p.c_str(), O_WRONLY | O_CREAT, 0600));
         // Extending the file with truncate gives it a size of 104857600 bytes without writing
         // data, well over the limit of 16777216. A failed ASSERT_EQ here leaves only the lambda,
         // not the test.
         ASSERT_EQ(::truncate(p.c_str(), 100 << 20), 0);
       },
       "unable to get STS token records: unable to read STS token records file contents: read " + path() +
           ": file is larger than 16777216 bytes",
       nullptr},
      {"a directory", [](const std::string& p) { ::mkdir(p.c_str(), 0600); }, notRegular,
       "unable to write STS token records to credstore file: rename "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left at the path. The directory is created next because the
    // first case runs before any store has made it.
    std::filesystem::remove_all(path());
    std::filesystem::create_directories(home_.file(".qen/vessctl"));
    c.make(path());
    EXPECT_EQ(readToken("a"), c.wantReadError);
    auto stored = store()->StoreToken(STSTokenRecord{"a", "ta", start() + hours{1}, {}});
    if (c.wantStoreError == nullptr) {
      ASSERT_TRUE(stored) << stored.error().message();
      EXPECT_EQ(readToken("a"), "ta");
    } else {
      // A file cannot be renamed over a directory, so this store fails at its last step. Only the
      // start of the message is compared.
      ASSERT_FALSE(stored);
      EXPECT_TRUE(stored.error().message().starts_with(c.wantStoreError)) << stored.error().message();
      EXPECT_TRUE(std::filesystem::is_directory(path()));
    }
    // No temporary file is left behind either way.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home_.file(".qen/vessctl")), {}), 2);
  }
}

TEST_F(STSTokenStoreTest, PermissionsAreCheckedOnReadingAndKeptOnStoring) {
  writeStoreFile(kSTSTokenFileName, R"({"version":"1","tokens":[]})", 0640);
  auto s = store();
  // No record for "a" exists either, so the message shows that the mode is checked before the
  // lookup. The text -rw-r----- is 0640 in ls notation.
  EXPECT_EQ(readToken("a"),
            "unable to get get STS token credstore file: invalid permissions of credstore file: -rw-r-----");
  // Storing does not refuse the mode, and the new file takes it over. ReadToken would therefore
  // still fail, which is why the result is checked through audiences().
  ASSERT_TRUE(s->StoreToken(STSTokenRecord{"a", "ta", start() + hours{1}, {}}));
  EXPECT_EQ(modeOf(path()), 0640);
  EXPECT_EQ(audiences(), (std::vector<std::string>{"a"}));

  std::filesystem::remove(path());
  auto missing = s->ReadToken(STSTokenRecordKey{"a"});
  ASSERT_FALSE(missing);
  // The not-found kind survives the wrapping, so a caller can tell an absent file from an
  // unreadable one without comparing text.
  EXPECT_TRUE(isError(missing.error(), ErrNotExist()));
  EXPECT_EQ(missing.error().message(),
            "unable to get get STS token credstore file: unable to get credstore file "
            "info: stat " +
                path() + ": no such file or directory");
}

TEST_F(STSTokenStoreTest, ASymbolicLinkIsReadThroughButNeverWrittenThrough) {
  const std::string other = home_.write("other", R"({"version":"1","tokens":[]})");
  ::chmod(other.c_str(), 0600);
  std::filesystem::create_directories(home_.file(".qen/vessctl"));
  std::filesystem::create_symlink(other, path());

  // The link itself is replaced by a regular file. Its former target keeps its bytes, and the new
  // record is found at the store's own path.
  ASSERT_TRUE(store()->StoreToken(STSTokenRecord{"a", "ta", start() + hours{1}, {}}));
  EXPECT_FALSE(std::filesystem::is_symlink(path()));
  EXPECT_EQ(contentOf(other), R"({"version":"1","tokens":[]})");
  EXPECT_EQ(readToken("a"), "ta");
}

TEST_F(STSTokenStoreTest, WrongTypesAndTheOperationsThatDoNothing) {
  auto s = store();
  auto stored = s->StoreToken(LoginTokenRecord{"t", start(), {}});
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message(), "unable to get STS token record to be stored");
  auto read = s->ReadToken(LoginTokenRecordKey{});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "unable to get audience for STS token to be read");
  // Both calls were given the login kind of record or key and were rejected before anything was
  // created on disk.
  EXPECT_FALSE(std::filesystem::exists(home_.file(".qen")));

  ASSERT_TRUE(s->StoreToken(STSTokenRecord{"a", "ta", start() + hours{1}, {}}));
  const STSTokenHandler handler{s};
  // Removing a single STS record reports success and leaves the file as it is, both directly and
  // through the handler.
  EXPECT_TRUE(s->RemoveToken(STSTokenRecordKey{"a"}));
  EXPECT_TRUE(handler.RemoveFromLocalStore(STSTokenRecordKey{"a"}));
  EXPECT_EQ(audiences(), (std::vector<std::string>{"a"}));
}

TEST_F(STSTokenStoreTest, HandlersPassThroughAndRemoveLocalStoreDeletesTheFile) {
  const STSTokenHandler sts{store()};
  const LoginTokenHandler login{
      std::make_shared<LoginTokenJSONStore>(kStoreDirectory, kLoginTokenFileName, environment())};
  // Nothing there yet: removing the whole store succeeds.
  EXPECT_TRUE(sts.RemoveLocalStore());

  ASSERT_TRUE(sts.PersistInLocalStore(STSTokenRecord{"a", "ta", start() + hours{1}, {}}));
  ASSERT_TRUE(login.PersistInLocalStore(LoginTokenRecord{"lt", start(), {}}));
  auto audience = sts.ReadFromLocalStore(STSTokenRecordKey{"a"});
  ASSERT_TRUE(audience);
  EXPECT_EQ(std::get<STSTokenRecord>(*audience).TokenValue, "ta");
  auto loginToken = login.ReadFromLocalStore(LoginTokenRecordKey{});
  ASSERT_TRUE(loginToken);
  EXPECT_EQ(std::get<LoginTokenRecord>(*loginToken).TokenValue, "lt");

  ASSERT_TRUE(sts.RemoveLocalStore());
  EXPECT_FALSE(std::filesystem::exists(path()));
  // The two stores share a directory but not a file, so deleting one leaves the other's token in
  // place.
  EXPECT_TRUE(std::filesystem::exists(storeFile(kLoginTokenFileName)));
  EXPECT_TRUE(sts.RemoveLocalStore());
  // Unlike the STS handler, the login handler does remove its record here: the next read reports
  // that nothing exists.
  ASSERT_TRUE(login.RemoveFromLocalStore(LoginTokenRecordKey{}));
  EXPECT_TRUE(isError(login.ReadFromLocalStore(LoginTokenRecordKey{}).error(), ErrNotExist()));
}

TEST(LockFilePathTest, TheExtensionIsReplacedByLock) {
  // Only the last extension of the file name counts, and a dot in a directory name does not. For
  // ".store" the whole name is the extension, giving ".lock", whereas std::filesystem would see no
  // extension there. Two stores that differ only in extension map to the same lock file.
  const std::pair<const char*, const char*> cases[] = {
      {"/h/.qen/vessctl/sts_token_store.json", "/h/.qen/vessctl/sts_token_store.lock"},
      {"/h/dir/store", "/h/dir/store.lock"},
      {"/h/dir/archive.tar.gz", "/h/dir/archive.tar.lock"},
      {"/h/dir.d/store", "/h/dir.d/store.lock"},
      {"/h/dir/.store", "/h/dir/.lock"},
  };
  for (const auto& [store, lock] : cases) {
    SCOPED_TRACE(store);
    EXPECT_EQ(lockFilePath(store), lock);
  }
}

}  // namespace
}  // namespace orvane::credstore
