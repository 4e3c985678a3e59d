/*
 * Exercises the JSON-file login token store against a real file under a temporary home directory,
 * checking bytes and permission bits on disk as well as what the store returns. Tests put a file
 * in place, or let the store create it, then store, read or remove and compare complete error
 * messages. Store objects are built on demand for the same path, so the file may be prepared
 * before or after construction. Expiry times derive from a fixed start, which keeps the expected
 * text constant.
 */
#include "credstore/login_token_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "credstore/json_format.hpp"
#include "store_fixture.hpp"

namespace orvane::credstore {
namespace {

using namespace std::chrono;

class LoginTokenStoreTest : public StoreFixture {
 protected:
  LoginTokenJSONStore store() {
    return LoginTokenJSONStore(kStoreDirectory, kLoginTokenFileName, environment());
  }
  std::string path() const { return storeFile(kLoginTokenFileName); }
  // A valid file with the token "old".
  std::string validFile() const {
    return R"({"version":"1","token_expiry":"2026-01-01T00:00:00Z","token":"old"})";
  }
};

TEST_F(LoginTokenStoreTest, FirstStoreCreatesTheDirectoriesAndA0600FileThatReadsBack) {
  auto s = store();
  // An expired token is stored and read like any other.
  const LoginTokenRecord record{"tok", start() - hours{1} + nanoseconds{1500}, minutes{60}};
  auto stored = s.StoreToken(record);
  ASSERT_TRUE(stored) << stored.error().message();

  EXPECT_EQ(modeOf(home_.file(".qen")), 0755);
  EXPECT_EQ(modeOf(home_.file(".qen/vessctl")), 0755);
  EXPECT_EQ(modeOf(path()), 0600);
  // An hour before the start is 23:00 UTC on 31 December; the 60-minute offset writes it as
  // midnight on 1 January, and the 1500 ns become the fraction .0000015.
  EXPECT_EQ(contentOf(path()),
            R"({"version":"1","token_expiry":"2026-01-01T00:00:00.0000015+01:00","token":"tok"})");
  auto read = s.ReadToken(LoginTokenRecordKey{});
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(std::get<LoginTokenRecord>(*read), record);
  auto filePath = s.FilePath();
  ASSERT_TRUE(filePath);
  EXPECT_EQ(*filePath, path());
  // Nothing but the store file is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home_.file(".qen/vessctl")), {}), 1);
}

TEST_F(LoginTokenStoreTest, AMissingFileIsRecognisablyNotThere) {
  auto s = store();
  auto read = s.ReadToken(LoginTokenRecordKey{});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(),
            "unable get login token credstore file: unable to get credstore file info: stat " + path() +
                ": no such file or directory");
  // The error kind has to survive the prefixes put in front of it, so that a missing file can be
  // told from a broken one without comparing text.
  EXPECT_TRUE(isError(read.error(), ErrNotExist()));
  auto filePath = s.FilePath();
  ASSERT_FALSE(filePath);
  EXPECT_TRUE(isError(filePath.error(), ErrNotExist()));
  // Removing what is not there succeeds, also twice.
  EXPECT_TRUE(s.RemoveToken(LoginTokenRecordKey{}));
  writeStoreFile(kLoginTokenFileName, validFile());
  EXPECT_TRUE(s.RemoveToken(LoginTokenRecordKey{}));
  EXPECT_FALSE(std::filesystem::exists(path()));
  EXPECT_TRUE(s.RemoveToken(LoginTokenRecordKey{}));
}

TEST_F(LoginTokenStoreTest, AFileNotExactly0600FailsReadsAndTheNextStoreResetsIt) {
  writeStoreFile(kLoginTokenFileName, validFile(), 0644);
  auto s = store();
  auto read = s.ReadToken(LoginTokenRecordKey{});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(),
            "unable get login token credstore file: invalid permissions of credstore file: -rw-r--r--");

  // Storing does not depend on the old file being acceptable: the same store object that just
  // refused to read it replaces it with a token file of mode 0600.
  ASSERT_TRUE(s.StoreToken(LoginTokenRecord{"new", start(), {}}));
  EXPECT_EQ(modeOf(path()), 0600);
  auto again = s.ReadToken(LoginTokenRecordKey{});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(std::get<LoginTokenRecord>(*again).TokenValue, "new");
}

TEST_F(LoginTokenStoreTest, BadFilesFailReadsWithClearErrors) {
  const std::string readPrefix = "unable to read login token credstore file contents: ";
  const std::string formatPrefix =
      readPrefix + "unable to convert login token credstore file contents to correct format: ";
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::string wantError;
  };
  const std::vector<Case> cases = {
      {"an extra key",
       [&](const std::string&) {
         writeStoreFile(kLoginTokenFileName, R"({"version":"1","token":"x","refresh_token":"y"})");
       },
       formatPrefix + R"(json: unknown field "refresh_token")"},
      {"another version",
       [&](const std::string&) { writeStoreFile(kLoginTokenFileName, R"({"version":"2","token":"x"})"); },
       "failed to convert to login token record: unknown version 2"},
      {"empty", [&](const std::string&) { writeStoreFile(kLoginTokenFileName, ""); }, formatPrefix + "EOF"},
      {"a directory",
       [](const std::string& p) {
         // Creates the parents as well as a directory at the file's own path. Mode 0600 gets it
         // past the permission check, so the failure comes from its type.
         std::filesystem::create_directories(p);
         ::chmod(p.c_str(), 0600);
       },
       readPrefix + readPrefix + "read " + path() + ": not a regular file"},
      {"a FIFO without a writer",
       [](const std::string& p) {
         // mkfifo does not create parent directories. Opening a FIFO for reading normally blocks
         // until a writer appears, so a read that waited here would hang the test instead of
         // failing it.
         std::filesystem::create_directories(std::filesystem::path(p).parent_path());
         ::mkfifo(p.c_str(), 0600);
       },
       readPrefix + readPrefix + "read " + path() + ": not a regular file"},
      {"100 MB",
       [&](const std::string& p) {
         // Creates the file with mode 0600; truncate then extends it to 100 << 20 = 104857600
         // bytes without writing them, well above the limit of 16777216.
         writeStoreFile(kLoginTokenFileName, "");
         ASSERT_EQ(::truncate(p.c_str(), 100 << 20), 0);
       },
       readPrefix + readPrefix + "read " + path() + ": file is larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case may leave a directory or a FIFO at the path, which the next one could not simply
    // write over.
    std::filesystem::remove_all(path());
    c.make(path());
    auto read = store().ReadToken(LoginTokenRecordKey{});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.wantError);
  }
}

TEST_F(LoginTokenStoreTest, StoringOverASymbolicLinkReplacesTheLinkNotTheFileItNames) {
  // The target has a mode and text of its own, so a store that followed the link would show up as
  // a changed mode or changed content.
  const std::string other = home_.write("other", "someone else's file");
  ::chmod(other.c_str(), 0644);
  std::filesystem::create_directories(home_.file(".qen/vessctl"));
  std::filesystem::create_symlink(other, path());

  ASSERT_TRUE(store().StoreToken(LoginTokenRecord{"tok", start(), {}}));
  EXPECT_FALSE(std::filesystem::is_symlink(path()));
  EXPECT_EQ(modeOf(path()), 0600);
  EXPECT_EQ(contentOf(other), "someone else's file");
  EXPECT_EQ(modeOf(other), 0644);
}

TEST_F(LoginTokenStoreTest, WrongRecordTypeAndUnusableHomeDirectory) {
  auto wrong = store().StoreToken(STSTokenRecord{"aud", "tok", start(), {}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "unable to get login token record to be stored");
  // The record type is checked before anything is created on disk, so not even the first directory
  // appears.
  EXPECT_FALSE(std::filesystem::exists(home_.file(".qen")));

  // A home directory that is a file: nothing can be made under it.
  const std::string fileHome = home_.write("home-file", "x");
  LoginTokenJSONStore blocked(kStoreDirectory, kLoginTokenFileName,
                              {[fileHome]() -> Result<std::string> { return fileHome; }, &clock_, &logger_});
  // The stat fails because a component of the path is a file, which is a different error from a
  // missing entry, so the store reports it instead of creating directories.
  auto stored = blocked.StoreToken(LoginTokenRecord{"tok", start(), {}});
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message(),
            "unable to get credstore directory: unable to get credstore info: stat " + fileHome +
                "/.qen/vessctl: Not a directory");
  EXPECT_EQ(contentOf(fileHome), "x");
}

TEST_F(LoginTokenStoreTest, AnUnsetHomeIsAnErrorOfItsOwn) {
  // Unsetting HOME changes the environment of the whole process, so it is done in a forked child
  // and the test process keeps its own value.
  const std::string messages = runInChild([] {
    ::unsetenv("HOME");
    LoginTokenJSONStore s(kStoreDirectory, kLoginTokenFileName,
                          {files::homeDir, &systemClock(), &processLogger()});
    auto stored = s.StoreToken(LoginTokenRecord{"tok", {}, {}});
    auto read = s.ReadToken(LoginTokenRecordKey{});
    auto removed = s.RemoveToken(LoginTokenRecordKey{});
    auto path = s.FilePath();
    // If any call succeeds there is no error to take a message from, so a fixed text is returned
    // that cannot match the expected one.
    if (stored || read || removed || path) return std::string("an operation succeeded");
    return stored.error().message() + "\n" + read.error().message() + "\n" + removed.error().message() +
           "\n" + path.error().message();
  });
  EXPECT_EQ(
      messages,
      "unable to get credstore directory: unable to obtain user home directory: $HOME is not defined\n"
      "unable get login token credstore file: unable to obtain user home directory: $HOME is not defined\n"
      "unable to obtain user home directory: $HOME is not defined\n"
      "unable to obtain user home directory: $HOME is not defined");
}

}  // namespace
}  // namespace orvane::credstore
