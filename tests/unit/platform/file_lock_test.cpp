#include "platform/file_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace orvane::file_lock {
namespace {

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path() / "orvane-lock-XXXXXX";
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(FileLockTest, LockFileIsExclusiveNamedInTheErrorAndRemovedOnRelease) {
  const std::string path = dir_ + "/new/dir/config.lock";
  auto first = LockFile::acquire(path, {});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(std::filesystem::exists(path));

  auto second = LockFile::acquire(path, LockWait{std::chrono::milliseconds(5)});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(),
            "timed out waiting for the lock file " + path +
                ", which another process holds; if no other process is changing the file, the lock file was "
                "left behind by a process that crashed: remove it");

  // A moved lock is released once, by its new owner.
  LockFile moved = std::move(*first);
  first->release();
  EXPECT_TRUE(std::filesystem::exists(path));
  moved.release();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(LockFile::acquire(path, {}));
}

// The outcome of one attempt; an error fails the test and counts as not taken.
bool taken(const Result<bool>& attempt) {
  EXPECT_TRUE(attempt) << attempt.error().message();
  return attempt.value_or(false);
}

TEST_F(FileLockTest, AdvisoryLockSharedAndExclusive) {
  struct Case {
    const char* name;
    bool firstExclusive;
    bool secondExclusive;
    bool secondTaken;
  };
  const Case cases[] = {
      {"shared beside shared", false, false, true},
      {"exclusive beside shared", false, true, false},
      {"shared beside exclusive", true, false, false},
      {"exclusive beside exclusive", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = AdvisoryLock::open(dir_ + "/store.lock");
    auto second = AdvisoryLock::open(dir_ + "/store.lock");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(taken(c.firstExclusive ? first->tryLockExclusive() : first->tryLockShared()));
    EXPECT_EQ(taken(c.secondExclusive ? second->tryLockExclusive() : second->tryLockShared()), c.secondTaken);
    ASSERT_TRUE(first->unlock());
    EXPECT_TRUE(taken(c.secondExclusive ? second->tryLockExclusive() : second->tryLockShared()));
  }
  struct stat info {};
  ASSERT_EQ(::stat((dir_ + "/store.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace orvane::file_lock
