// The audience-token store shared by several processes: real processes,
// forked from the test, contending for the real lock file.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

#include "credstore/json_format.hpp"
#include "credstore/store_files.hpp"
#include "credstore/sts_token_store.hpp"
#include "platform/file_lock.hpp"
#include "store_fixture.hpp"

namespace orvane::credstore {
namespace {

using namespace std::chrono;

// Reads one byte from `fd`; false at the end of the stream.
bool readByte(int fd, char& byte) {
  for (;;) {
    const ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// A child process that holds a lock on `lockPath` until released.
class LockHolder {
 public:
  LockHolder(const std::string& lockPath, bool exclusive) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      auto lock = file_lock::AdvisoryLock::open(lockPath);
      const bool held =
          lock && (exclusive ? lock->tryLockExclusive() : lock->tryLockShared()).value_or(false);
      const char answer = held ? 'y' : 'n';
      if (::write(ready[1], &answer, 1) != 1) ::_exit(2);
      char ignored;
      while (readByte(release[0], ignored)) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    releaseFd_ = release[1];
    char answer = 'n';
    held_ = readByte(ready[0], answer) && answer == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() {
    ::close(releaseFd_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int releaseFd_ = -1;
  bool held_ = false;
};

class CrossProcessTest : public StoreFixture {
 protected:
  std::string path() const { return storeFile(kSTSTokenFileName); }
  std::string lockPath() const { return storeFile("sts_token_store.lock"); }
  STSTokenJSONStore store() { return STSTokenJSONStore(kStoreDirectory, kSTSTokenFileName, environment()); }
};

TEST_F(CrossProcessTest, ALockHeldByAnotherProcessFailsAtOnce) {
  auto s = store();
  ASSERT_TRUE(s.StoreToken(STSTokenRecord{"a", "ta", start() + hours{1}, {}}));
  const std::string before = contentOf(path());
  const std::string sharedFailure = "unable to acquire shared lock on " + lockPath();
  const std::string exclusiveFailure = "unable to acquire exclusive lock on " + lockPath();
  struct Case {
    const char* name;
    bool exclusive;
    std::string wantRead;  // the token, or the error
  };
  const Case cases[] = {
      {"held exclusively", true, sharedFailure},
      {"held shared", false, "ta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LockHolder holder(lockPath(), c.exclusive);
    ASSERT_TRUE(holder.held());
    auto read = s.ReadToken(STSTokenRecordKey{"a"});
    EXPECT_EQ(read ? std::get<STSTokenRecord>(*read).TokenValue : read.error().message(), c.wantRead);
    auto stored = s.StoreToken(STSTokenRecord{"b", "tb", start() + hours{1}, {}});
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message(), exclusiveFailure);
    EXPECT_EQ(contentOf(path()), before);
  }
  // Released: both work again.
  ASSERT_TRUE(s.StoreToken(STSTokenRecord{"b", "tb", start() + hours{1}, {}}));
  EXPECT_TRUE(s.ReadToken(STSTokenRecordKey{"b"}));
}

TEST_F(CrossProcessTest, ConcurrentProcessesLoseNoStoredRecord) {
  constexpr int kProcesses = 32;
  int go[2], results[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(results), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) {
      // The children started so far still end: closing the pipe lets them run.
      ADD_FAILURE() << "fork failed";
      break;
    }
    if (pid == 0) {
      ::close(go[1]);
      ::close(results[0]);
      char ignored;
      while (readByte(go[0], ignored)) {  // all start together when the pipe closes
      }
      const std::string audience = "audience-" + std::to_string(i);
      auto s = store();
      // Every attempt is a single try that fails at once while another
      // process holds the lock; the child tries again (yielding the CPU) so
      // that many records get through and a lost one would show.
      const STSTokenRecord record{audience, "token-" + std::to_string(i), start() + hours{1}, {}};
      auto stored = s.StoreToken(record);
      for (int attempt = 1; attempt < 2000 && !stored; ++attempt) {
        if (stored.error().message() != "unable to acquire exclusive lock on " + lockPath()) break;
        ::sched_yield();
        stored = s.StoreToken(record);
      }
      std::string outcome;
      if (stored) {
        auto read = s.ReadToken(STSTokenRecordKey{audience});
        if (read)
          outcome =
              std::get<STSTokenRecord>(*read).TokenValue == "token-" + std::to_string(i) ? "stored" : "wrong";
        else if (read.error().message() == "unable to acquire shared lock on " + lockPath())
          outcome = "stored";
        else
          outcome = "read failed: " + read.error().message();
      } else if (stored.error().message() == "unable to acquire exclusive lock on " + lockPath()) {
        outcome = "locked out";
      } else {
        outcome = "store failed: " + stored.error().message();
      }
      // One line per child; short enough to be written in one piece.
      const std::string line = audience + " " + outcome + "\n";
      if (::write(results[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(2);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(results[1]);
  ::close(go[1]);
  const std::string report = readAll(results[0]);
  ::close(results[0]);
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::set<std::string> stored;
  int lockedOut = 0;
  std::istringstream lines(report);
  for (std::string audience, outcome; lines >> audience && std::getline(lines >> std::ws, outcome);) {
    if (outcome == "stored")
      stored.insert(audience);
    else if (outcome == "locked out")
      ++lockedOut;
    else
      ADD_FAILURE() << audience << ": " << outcome;
  }
  EXPECT_EQ(static_cast<int>(stored.size()) + lockedOut, kProcesses) << report;
  EXPECT_FALSE(stored.empty());

  auto file = decodeSTSTokenRecordsFile(contentOf(path()));
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->Version, "1");
  std::multiset<std::string> inFile;
  for (const auto& record : file->STSTokens) inFile.insert(record.Audience);
  EXPECT_EQ(inFile, std::multiset<std::string>(stored.begin(), stored.end()));
  RecordProperty("stored", static_cast<int>(stored.size()));
  RecordProperty("locked_out", lockedOut);
}

TEST_F(CrossProcessTest, AWriterKilledInTheMiddleLeavesAReadableFileAndNoLock) {
  int progress[2];
  ASSERT_EQ(::pipe(progress), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(progress[0]);
    // Stores for ever; each record has expired by the next store, so the
    // file always holds exactly one.
    auto s = store();
    for (long i = 0;; ++i) {
      if (!s.StoreToken(STSTokenRecord{"a", "token-" + std::to_string(i), clock_.now(), {}})) ::_exit(3);
      clock_.advance(seconds{1});
      if (i == 0 && ::write(progress[1], "x", 1) != 1) ::_exit(2);
    }
  }
  ::close(progress[1]);
  char byte;
  ASSERT_TRUE(readByte(progress[0], byte));  // the loop is running
  ::close(progress[0]);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with status " << status;

  auto file = decodeSTSTokenRecordsFile(contentOf(path()));
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_EQ(file->STSTokens.size(), 1u);
  EXPECT_EQ(file->STSTokens[0].Audience, "a");
  EXPECT_EQ(modeOf(path()), 0600);
  // The lock went with the process: reading and storing work at once.
  auto s = store();
  clock_.set(file->STSTokens[0].TokenExpiry.instant);
  auto read = s.ReadToken(STSTokenRecordKey{"a"});
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(std::get<STSTokenRecord>(*read).TokenValue, file->STSTokens[0].Token);
  ASSERT_TRUE(s.StoreToken(STSTokenRecord{"b", "tb", clock_.now() + hours{1}, {}}));
}

}  // namespace
}  // namespace orvane::credstore
