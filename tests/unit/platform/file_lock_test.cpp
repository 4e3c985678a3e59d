#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/interrupt_cleanup.hpp"
#include "support/temp_dir.hpp"

namespace orvane::file_lock {
namespace {

class FileLockTest : public ::testing::Test {
 protected:
  orvane::testing::TempDir temp_{"orvane-lock"};
  std::string dir_ = temp_.path().string();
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

// Makes the file at `path` look `age` old.
void backdate(const std::string& path, std::chrono::seconds age) {
  const auto then = std::chrono::system_clock::now() - age;
  timespec times[2] = {};
  times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(then);
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

const std::string kHeldMessage =
    ", which another process holds; if no other process is changing the file, the lock file was left behind "
    "by a process that crashed: remove it";

// A child process takes the lock file `path` and is killed holding it.
void leaveLockOfKilledWriter(const std::string& path) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = LockFile::acquire(path, {});
    ::raise(held ? SIGKILL : SIGABRT);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// A lock file left by a writer killed with SIGKILL used to block every later
// writer for good; kubectl's own lock files and live holders must still win.
TEST_F(FileLockTest, ALockFileLeftByAKilledWriterIsTakenOverOthersAreNot) {
  const std::string path = dir_ + "/config.lock";
  ASSERT_NO_FATAL_FAILURE(leaveLockOfKilledWriter(path));
  ASSERT_TRUE(std::filesystem::exists(path));

  // Young, it may still be a writer between creating and locking it.
  auto young = LockFile::acquire(path, {});
  ASSERT_FALSE(young);
  EXPECT_EQ(young.error().message(), "timed out waiting for the lock file " + path + kHeldMessage);
  backdate(path, std::chrono::seconds(60));
  auto taken = LockFile::acquire(path, {});
  ASSERT_TRUE(taken) << taken.error().message();

  // Held by a live owner (this process, through another descriptor), old or not.
  backdate(path, std::chrono::seconds(60));
  auto second = LockFile::acquire(path, {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "timed out waiting for the lock file " + path + kHeldMessage);
  taken->release();

  // kubectl's lock files are empty: never taken, whatever their age.
  std::ofstream(path).close();
  backdate(path, std::chrono::seconds(3600));
  auto kubectls = LockFile::acquire(path, {});
  ASSERT_FALSE(kubectls);
  EXPECT_EQ(kubectls.error().message(), "timed out waiting for the lock file " + path + kHeldMessage);
}

// A writer whose turn has come in the writers' queue takes a killed writer's
// lock file over at once, however young; kubectl's and a live holder's never.
TEST_F(FileLockTest, AWriterWhoseTurnHasComeTakesOverAKilledWritersLockAtOnce) {
  const std::string path = dir_ + "/config.lock";
  ASSERT_NO_FATAL_FAILURE(leaveLockOfKilledWriter(path));
  // Left by a kill, it carries its owner line all the same.
  std::ifstream left(path);
  const std::string line((std::istreambuf_iterator<char>(left)), std::istreambuf_iterator<char>());
  EXPECT_EQ(line, "kubectl-orvane lock\n");

  LockWait atOnce;
  atOnce.takeOver = LockWait::TakeOver::atOnce;
  auto taken = LockFile::acquire(path, atOnce);
  ASSERT_TRUE(taken) << taken.error().message();
  auto second = LockFile::acquire(path, atOnce);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "timed out waiting for the lock file " + path + kHeldMessage);
  taken->release();

  std::ofstream(path).close();
  auto kubectls = LockFile::acquire(path, atOnce);
  ASSERT_FALSE(kubectls);
  EXPECT_EQ(kubectls.error().message(), "timed out waiting for the lock file " + path + kHeldMessage);
}

// Only the lock file itself appears beside the file it guards: no temporary
// name is left while it is held or after it is released.
TEST_F(FileLockTest, ALockFileAppearsWithNothingBesideIt) {
  const std::string path = dir_ + "/config.lock";
  auto held = LockFile::acquire(path, {});
  ASSERT_TRUE(held) << held.error().message();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().string());
  EXPECT_EQ(names, std::vector<std::string>{path});
  held->release();
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// A writer interrupted while it holds a lock file and a temporary file (which
// holds tokens) removes both and still ends by the signal.
TEST_F(FileLockTest, AnInterruptedWriterRemovesItsLockAndTemporaryFiles) {
  const std::string target = dir_ + "/config";
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      interrupt_cleanup::install();
      auto held = LockFile::acquire(LockFile::lockPathFor(target), {});
      auto pending = atomic_file::PendingFile::create(target, "token: secret\n");
      ::raise(held && pending ? signal : SIGABRT);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) left.push_back(entry.path().string());
    EXPECT_TRUE(left.empty()) << left.front();
  }

  // What a writer killed outright (SIGKILL) leaves is removed by the next
  // write of the same file once it is old; a recent one may be a live writer's.
  const std::string stale = target + ".tmp-AbC123";
  const std::string recent = target + ".tmp-XyZ789";
  std::ofstream(stale) << "token: old\n";
  std::ofstream(recent) << "token: new\n";
  backdate(stale, std::chrono::seconds(3600));
  ASSERT_TRUE(atomic_file::writeFile(target, "kind: Config\n"));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(recent));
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
