// Many processes writing one kubeconfig at the same time, some of them kubectl.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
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

// Runs once with each kubectl of kubectlBinaries().
class KubeconfigStress : public ::testing::TestWithParam<orvane::testing::KubectlBinary> {};

TEST_P(KubeconfigStress, ConcurrentWritersAndKubectlLoseNothing) {
  ASSERT_EQ(GetParam().problem, "");
  const char* binaryDir = std::getenv("ORVANE_BINARY_DIR");
  ASSERT_NE(binaryDir, nullptr);
  const std::string driver = std::string(binaryDir) + "/tests/tools/kubeconfig_writer_driver";
  ASSERT_TRUE(std::filesystem::exists(driver)) << driver;

  TempDir dir;
  const std::string path = dir.file(".kube/config");
  orvane::testing::ProcessOptions options;
  options.environment = orvane::testing::environmentWith({{"HOME", dir.path()}, {"KUBECONFIG", path}});

  std::atomic<int> writersLeft = kWriters;
  std::vector<int> writerStatus(kWriters, -1);
  std::vector<std::string> writerErrors(kWriters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      auto result = orvane::testing::runProcess(
          driver, {"user-" + std::to_string(i), "token-" + std::to_string(i)}, options);
      if (result) {
        writerStatus[i] = result->exitStatus;
        writerErrors[i] = result->err;
      }
      --writersLeft;
    });
  }
  // kubectl edits the same file meanwhile. It gives up at once when it finds
  // a lock file, so only the runs that succeeded must have left their entry.
  std::set<std::string> kubectlUsers;
  for (int round = 0; (writersLeft > 0 || kubectlUsers.size() < 3) && round < 500; ++round) {
    const std::string name = "kubectl-" + std::to_string(round);
    auto result = orvane::testing::runProcess(GetParam().path,
                                              {"config", "set-credentials", name, "--token=k"}, options);
    ASSERT_TRUE(result);
    if (result->exitStatus == 0) kubectlUsers.insert(name);
  }
  for (auto& thread : threads) thread.join();

  for (int i = 0; i < kWriters; ++i) EXPECT_EQ(writerStatus[i], 0) << i << ": " << writerErrors[i];
  auto file = KubeconfigFile::read(path);
  ASSERT_TRUE(file) << file.error().message();
  for (int i = 0; i < kWriters; ++i) {
    const auto* entry = file->entry(EntryKind::user, "user-" + std::to_string(i));
    ASSERT_NE(entry, nullptr) << i;
    EXPECT_EQ(entry->at("token"), "token-" + std::to_string(i));
  }
  EXPECT_FALSE(kubectlUsers.empty());
  for (const auto& name : kubectlUsers) EXPECT_NE(file->entry(EntryKind::user, name), nullptr) << name;
  for (const auto& item : std::filesystem::directory_iterator(dir.file(".kube"))) {
    EXPECT_EQ(item.path().filename(), "config") << "left behind: " << item.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Kubectl, KubeconfigStress, ::testing::ValuesIn(orvane::testing::kubectlBinaries()),
                         orvane::testing::kubectlTestName);

}  // namespace
}  // namespace orvane::kubeconfig
