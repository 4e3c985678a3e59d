// Many processes writing one kubeconfig at the same time, some of them kubectl.
#include <gtest/gtest.h>

#include <atomic>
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

std::string writerUser(int i) {
  return "user-" + std::to_string(i);
}
std::string writerToken(int i) {
  return "token-" + std::to_string(i);
}

// A kubeconfig in a home of its own, and kWriters of our writers adding one
// user each to it at once while `meanwhile` runs.
class StressRun {
 public:
  StressRun() {
    options_.environment = orvane::testing::environmentWith({{"HOME", dir_.path()}, {"KUBECONFIG", path_}});
  }

  const std::string& path() const { return path_; }
  const orvane::testing::ProcessOptions& options() const { return options_; }

  // Runs the writers; `meanwhile` is called with the number of writers still
  // running until it returns false.
  void runWriters(const std::function<bool(int writersLeft)>& meanwhile) {
    const char* binaryDir = std::getenv("ORVANE_BINARY_DIR");
    ASSERT_NE(binaryDir, nullptr);
    const std::string driver = std::string(binaryDir) + "/tests/tools/kubeconfig_writer_driver";
    ASSERT_TRUE(std::filesystem::exists(driver)) << driver;

    std::atomic<int> writersLeft = kWriters;
    std::vector<int> status(kWriters, -1);
    std::vector<std::string> errors(kWriters);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i) {
      threads.emplace_back([&, i] {
        auto result = orvane::testing::runProcess(driver, {writerUser(i), writerToken(i)}, options_);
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
    for (int i = 0; i < kWriters; ++i) EXPECT_EQ(status[i], 0) << i << ": " << errors[i];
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

TEST(KubeconfigStress, ConcurrentWritersLoseNothing) {
  StressRun run;
  run.runWriters([](int writersLeft) {
    if (writersLeft > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return writersLeft > 0;
  });
  auto file = KubeconfigFile::read(run.path());
  ASSERT_TRUE(file) << file.error().message();
  for (int i = 0; i < kWriters; ++i) {
    const auto* entry = file->entry(EntryKind::user, writerUser(i));
    ASSERT_NE(entry, nullptr) << i;
    EXPECT_EQ(entry->at("token"), writerToken(i));
  }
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
