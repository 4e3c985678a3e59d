// Kubeconfigs the size fleet operators keep (50,000 clusters, users and
// contexts here, beyond the old bounds): a login writes into one, and kubectl
// reads the result with every entry kept.
#include "support/large_kubeconfig.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "support/built_program.hpp"
#include "support/kubectl_binaries.hpp"
#include "support/temp_dir.hpp"

namespace orvane::testing {
namespace {

// Builds a kubeconfig with kEntries generated clusters, contexts and users, has the built program
// add one more of each through an AWS login, then judges the file by what kubectl prints as JSON.
// Both programs get the same environment, so kubectl opens the file the login has just changed.
// The login has to run first, because the expected counts include its own entries.
constexpr int kEntries = kLargeKubeconfigEntries;

TEST(LargeKubeconfig, ALoginWritesIntoFiftyThousandEntriesAndKubectlReadsThemAll) {
  const KubectlBinary& kubectl = kubectlBinaries().front();
  ASSERT_TRUE(kubectl.problem.empty()) << kubectl.problem;
  TempDir dir;
  const std::string kubeconfig = dir.write("kubeconfig", largeKubeconfig(kEntries));
  const std::string loginConfig =
      dir.write("login.yaml",
                "apiVersion: authentication.vexa.io/v2alpha1\nkind: ClientConfig\nspec:\n  name: fleet\n"
                "  server: https://127.0.0.1:6443\n  authentication:\n"
                "  - {name: iam, aws: {region: eu-west-1}}\n");
  const auto environment =
      isolatedEnvironment(dir.path(), dir.file("home"), kubeconfig, "/usr/bin:/bin",
                          {"AWS_ACCESS_KEY_ID=AKIDLARGEFILE", "AWS_SECRET_ACCESS_KEY=large-file-secret"});
  const auto login = runIn(dir.path(), environment, builtProgram(),
                           {"login", "--cluster", "fleet", "--login-config", loginConfig});
  ASSERT_EQ(login.exitStatus, 0) << login.err;

  const auto view = runIn(dir.path(), environment, kubectl.path, {"config", "view", "-o", "json"});
  ASSERT_EQ(view.exitStatus, 0) << view.err;
  // With exceptions turned off, output that is not JSON gives a discarded value, which fails the
  // is_object check and shows the first 500 characters.
  const auto config = nlohmann::json::parse(view.out, nullptr, false);
  ASSERT_TRUE(config.is_object()) << view.out.substr(0, 500);
  const struct {
    const char* list;
    const char* prefix;
  } lists[] = {{"clusters", "cluster-"}, {"contexts", "ctx-"}, {"users", "user-"}};
  for (const auto& list : lists) {
    SCOPED_TRACE(list.list);
    std::set<std::string> names;
    // The set folds repeated names, so its size counts distinct entries and a duplicate cannot
    // stand in for a lost one.
    for (const auto& item : config.at(list.list)) names.insert(item.at("name").get<std::string>());
    // Every entry that was there, and the login's own.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kEntries) + 1);
    // Stops at the first gap, so a list that lost everything gives one failure here and not one
    // for each index.
    for (int i = 0; i < kEntries; ++i) {
      if (!names.contains(list.prefix + std::to_string(i))) {
        ADD_FAILURE() << list.prefix << i << " was lost";
        break;
      }
    }
  }
  // Entries are kept as they were, not only by name.
  const std::string lastUser = "user-" + std::to_string(kEntries - 1);
  // Stays null if the last user is absent, so the comparison below fails in that case too.
  nlohmann::json args;
  for (const auto& item : config.at("users")) {
    if (item.at("name") == lastUser) args = item.at("user").at("exec").at("args");
  }
  EXPECT_EQ(args,
            (nlohmann::json{"token", "--cluster=cluster-" + std::to_string(kEntries - 1), "--type=aws"}));
}

}  // namespace
}  // namespace orvane::testing
