// Many processes writing one kubeconfig at the same time, some of them kubectl.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "kubeconfig/kubeconfig_file.hpp"
#include "support/kubectl_binaries.hpp"
#include "support/process.hpp"
#include "unit/kubeconfig/test_files.hpp"

namespace orvane::kubeconfig {
namespace {

using testing::TempDir;

constexpr int kWriters = 52;
// As many writers of ours as once starved each other of the lock.
constexpr int kStormWriters = 64;

std::string writerUser(int i) {
  return "user-" + std::to_string(i);
}
std::string writerToken(int i) {
  return "token-" + std::to_string(i);
}

std::string writerDriver() {
  const char* binaryDir = std::getenv("ORVANE_BINARY_DIR");
  return std::string(binaryDir == nullptr ? "" : binaryDir) + "/tests/tools/kubeconfig_writer_driver";
}

// A kubeconfig in a home of its own, and `writers` of our writers (kWriters
// unless told) adding one user each to it at once while `meanwhile` runs.
class StressRun {
 public:
  StressRun() {
    options_.environment = orvane::testing::environmentWith({{"HOME", dir_.path()}, {"KUBECONFIG", path_}});
  }

  const std::string& path() const { return path_; }
  const orvane::testing::ProcessOptions& options() const { return options_; }

  // Runs the writers; `meanwhile` is called with the number of writers still
  // running until it returns false.
  void runWriters(const std::function<bool(int writersLeft)>& meanwhile, int writers = kWriters,
                  const std::vector<std::string>& driverOptions = {}) {
    const std::string driver = writerDriver();
    ASSERT_TRUE(std::filesystem::exists(driver)) << driver;

    std::atomic<int> writersLeft = writers;
    std::vector<int> status(static_cast<std::size_t>(writers), -1);
    std::vector<std::string> errors(static_cast<std::size_t>(writers));
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i) {
      threads.emplace_back([&, i] {
        std::vector<std::string> args = {writerUser(i), writerToken(i)};
        args.insert(args.end(), driverOptions.begin(), driverOptions.end());
        auto result = orvane::testing::runProcess(driver, args, options_);
        if (result) {
          status[i] = result->exitStatus;
          errors[i] = result->err;
        }
        --writersLeft;
      });
    }
    while (meanwhile(writersLeft)) {
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < status.size(); ++i) EXPECT_EQ(status[i], 0) << i << ": " << errors[i];
  }

  // Only the kubeconfig itself is left in its folder: no lock, no temporary file.
  void expectNothingLeftBehind() const {
    for (const auto& item : std::filesystem::directory_iterator(dir_.file(".kube"))) {
      EXPECT_EQ(item.path().filename(), "config") << "left behind: " << item.path();
    }
  }

 private:
  TempDir dir_;
  std::string path_ = dir_.file(".kube/config");
  orvane::testing::ProcessOptions options_;
};

// Our writers lose none of each other's entries. They queue behind each
// other instead of polling for kubectl's lock file, so that even with one
// attempt at it once their turn has come, every one of 64 finds it free.
TEST(KubeconfigStress, ConcurrentWritersLoseNothing) {
  struct Case {
    const char* name;
    int writers;
    std::vector<std::string> driverOptions;
  };
  const std::vector<Case> cases = {
      {"through the logins' write", kWriters, {}},
      {"one attempt at the lock file each", kStormWriters, {"--one-lock-attempt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StressRun run;
    run.runWriters(
        [](int writersLeft) {
          if (writersLeft > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          return writersLeft > 0;
        },
        c.writers, c.driverOptions);
    auto file = KubeconfigFile::read(run.path());
    ASSERT_TRUE(file) << file.error().message();
    for (int i = 0; i < c.writers; ++i) {
      const auto* entry = file->entry(EntryKind::user, writerUser(i));
      ASSERT_NE(entry, nullptr) << i;
      EXPECT_EQ(entry->at("token"), writerToken(i));
    }
    run.expectNothingLeftBehind();
  }
}

// A writer killed while it makes its lock file leaves no lock file (an empty
// one would look like kubectl's and block every later writer) and no
// temporary file: the next writer's single attempt finds the lock free.
TEST(KubeconfigStress, AWriterKilledWhileMakingItsLockFileLeavesNothingBehind) {
  StressRun run;
  auto killed = orvane::testing::runProcess(writerDriver(), {"killed", "k", "--killed-before-lock-file"},
                                            run.options());
  ASSERT_TRUE(killed);
  ASSERT_TRUE(killed->signalled) << killed->err;
  EXPECT_EQ(killed->exitStatus, 128 + SIGKILL);
  for (const auto& item :
       std::filesystem::directory_iterator(std::filesystem::path(run.path()).parent_path())) {
    ADD_FAILURE() << "left behind: " << item.path();
  }

  auto next = orvane::testing::runProcess(writerDriver(), {"next", "n", "--one-lock-attempt"}, run.options());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->exitStatus, 0) << next->err;
  auto file = KubeconfigFile::read(run.path());
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->entry(EntryKind::user, "killed"), nullptr);
  ASSERT_NE(file->entry(EntryKind::user, "next"), nullptr);
  run.expectNothingLeftBehind();
}

// Runs once with each kubectl of kubectlBinaries().
class KubeconfigStressWithKubectl : public ::testing::TestWithParam<orvane::testing::KubectlBinary> {};

// kubectl edits the file while our writers do. It gives up at once when it
// finds a lock file, so only its runs that succeeded must have left their
// entry; our writers read the file under the lock and must never drop one.
// The reverse is not asked: kubectl works out its change from a reading taken
// before its lock and drops whatever was added in between, an entry of ours
// included, so our writers' entries are checked in the test above.
TEST_P(KubeconfigStressWithKubectl, OurWritersKeepKubectlsEntries) {
  ASSERT_EQ(GetParam().problem, "");
  StressRun run;
  std::set<std::string> kubectlUsers;
  int round = 0;
  run.runWriters([&](int writersLeft) {
    if ((writersLeft == 0 && kubectlUsers.size() >= 3) || round >= 500) return false;
    const std::string name = "kubectl-" + std::to_string(round++);
    auto result = orvane::testing::runProcess(
        GetParam().path, {"config", "set-credentials", name, "--token=k"}, run.options());
    EXPECT_TRUE(result);
    if (result && result->exitStatus == 0) kubectlUsers.insert(name);
    return true;
  });

  auto file = KubeconfigFile::read(run.path());
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_FALSE(kubectlUsers.empty());
  for (const auto& name : kubectlUsers) EXPECT_NE(file->entry(EntryKind::user, name), nullptr) << name;
  for (int i = 0; i < kWriters; ++i) {
    // What kubectl did not drop is whole and our writer's own.
    const auto* entry = file->entry(EntryKind::user, writerUser(i));
    if (entry != nullptr) {
      EXPECT_EQ(entry->at("token"), writerToken(i)) << i;
    }
  }
  run.expectNothingLeftBehind();
}

INSTANTIATE_TEST_SUITE_P(Kubectl, KubeconfigStressWithKubectl,
                         ::testing::ValuesIn(orvane::testing::kubectlBinaries()),
                         orvane::testing::kubectlTestName);

}  // namespace
}  // namespace orvane::kubeconfig
