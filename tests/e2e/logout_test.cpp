// The kubeconfig side of login and logout through the built program: a login
// whose kubeconfig cannot be written fails before it contacts anything, a
// login that wrote names the file and the context, and logout removes what
// login wrote while kubectl (each one listed) keeps reading the rest, also
// from a kubeconfig split over two files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/built_program.hpp"
#include "support/file_text.hpp"
#include "support/kubectl_binaries.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::KubectlBinary;
using testing::readFile;

// An AWS login needs no credential to write its entries; the OIDC issuer is a
// port nothing listens on, so a login that got as far as discovery fails
// naming it.
const std::string kLoginConfig = R"(apiVersion: authentication.vexa.io/v2alpha1
kind: ClientConfig
spec:
  name: iam
  server: https://127.0.0.1:6443
  authentication:
  - {name: aws-iam, aws: {region: eu-west-1}}
---
apiVersion: authentication.vexa.io/v2alpha1
kind: ClientConfig
spec:
  name: sso
  server: https://127.0.0.1:7443
  preferredAuthentication: o
  authentication:
  - {name: o, oidc: {clientID: c, issuerURI: "https://127.0.0.1:1/i", kubectlRedirectURI: "http://localhost:8000/cb"}}
)";

class LogoutTest : public ::testing::TestWithParam<KubectlBinary> {
 protected:
  void SetUp() override {
    program_ = testing::builtProgram();
    ASSERT_FALSE(program_.empty());
    fs::create_directories(dir_ / "home");
    std::ofstream(dir_ / "login.yaml") << kLoginConfig;
    kubeconfigVariable_ = (dir_ / "kube" / "config").string();
  }

  std::vector<std::string> environment() const {
    return testing::isolatedEnvironment(dir_, (dir_ / "home").string(), kubeconfigVariable_,
                                        GetParam().directory() + ":/usr/bin:/bin");
  }

  testing::ProcessResult run(const std::string& program, const std::vector<std::string>& args) {
    return testing::runIn(dir_, environment(), program, args);
  }
  testing::ProcessResult orvane(const std::vector<std::string>& args) { return run(program_, args); }
  testing::ProcessResult kubectl(const std::vector<std::string>& args) { return run(GetParam().path, args); }

  void login(const std::string& user) {
    std::vector<std::string> args = {"login", "--login-config", (dir_ / "login.yaml").string(), "--cluster",
                                     "iam"};
    if (!user.empty()) args.insert(args.end(), {"--user", user});
    auto result = orvane(args);
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
  }

  testing::TempDir temp_{"orvane-logout"};
  fs::path dir_ = temp_.path();
  std::string program_;
  std::string kubeconfigVariable_;
};

TEST_P(LogoutTest, LoginFailsBeforeContactingAnythingWhenTheKubeconfigCannotBeWritten) {
  ASSERT_FALSE(GetParam().problem.size()) << GetParam().problem;
  std::ofstream(dir_ / "plain-file") << "x";
  const std::string blocked = (dir_ / "plain-file" / "sub" / "config").string();
  for (const std::string cluster : {"iam", "sso"}) {
    SCOPED_TRACE(cluster);
    auto result = orvane({"login", "--login-config", (dir_ / "login.yaml").string(), "--cluster", cluster,
                          "--kubeconfig", blocked});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(result.out.starts_with("Error: unable to write the kubeconfig: unable to modify config: "))
        << result.out;
    // Neither the AWS entry nor the OIDC discovery got started.
    EXPECT_EQ(result.out.find("127.0.0.1:1"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("Successfully generated"), std::string::npos) << result.err;
  }

  // A lock file kubectl holds (empty, as kubectl's are) is reported with the
  // advice to remove one left behind.
  fs::create_directories(dir_ / "kube");
  std::ofstream(kubeconfigVariable_ + ".lock").close();
  auto result = orvane({"login", "--login-config", (dir_ / "login.yaml").string(), "--cluster", "sso"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out,
            "Error: unable to write the kubeconfig: unable to modify config: timed out waiting for "
            "the lock file " +
                kubeconfigVariable_ +
                ".lock, which another process holds; if no other process is changing the file, "
                "the lock file was left behind by a process that crashed: remove it\n");
  EXPECT_FALSE(fs::exists(kubeconfigVariable_));
}

TEST_P(LogoutTest, LoginNamesTheFileAndContextThenLogoutRemovesThem) {
  ASSERT_FALSE(GetParam().problem.size()) << GetParam().problem;
  ASSERT_EQ(kubectl({"config", "set-cluster", "keep", "--server=https://127.0.0.1:9"}).exitStatus, 0);
  ASSERT_EQ(kubectl({"config", "set-credentials", "carol", "--token=t"}).exitStatus, 0);
  ASSERT_EQ(kubectl({"config", "set-context", "keep-ctx", "--cluster=keep", "--user=carol"}).exitStatus, 0);
  auto first = orvane({"login", "--login-config", (dir_ / "login.yaml").string(), "--cluster", "iam"});
  ASSERT_EQ(first.exitStatus, 0) << first.out << first.err;
  EXPECT_NE(first.err.find("Kubeconfig written to " + kubeconfigVariable_ +
                           "; current context: iam-iam-orvane-default-user\n"),
            std::string::npos)
      << first.err;
  login("alice");

  // A mistyped cluster is told the clusters there are login entries of, as login tells them.
  auto mistyped = orvane({"logout", "--cluster", "iam-typo"});
  EXPECT_EQ(mistyped.exitStatus, 1);
  EXPECT_EQ(mistyped.err, "hint: Clusters in the kubeconfig's login entries: \"iam\".\n") << mistyped.out;

  // One user of two: the cluster stays for the other context.
  auto one = orvane({"logout", "--cluster", "iam", "--user", "alice"});
  EXPECT_EQ(one.exitStatus, 0) << one.out;
  EXPECT_EQ(one.out, "Removed context iam-alice\nRemoved user alice\nUnset current context iam-alice\n");
  auto contexts = kubectl({"config", "get-contexts", "-o", "name"});
  EXPECT_EQ(contexts.out, "iam-iam-orvane-default-user\nkeep-ctx\n") << contexts.err;
  EXPECT_NE(kubectl({"config", "current-context"}).exitStatus, 0);

  auto rest = orvane({"logout", "--cluster", "iam"});
  EXPECT_EQ(rest.exitStatus, 0) << rest.out;
  EXPECT_EQ(rest.out,
            "Removed context iam-iam-orvane-default-user\nRemoved user iam-orvane-default-user\n"
            "Removed cluster iam\n");
  auto view = kubectl({"config", "view", "-o",
                       "jsonpath={.clusters[*].name} {.users[*].name} "
                       "{.contexts[*].name}"});
  EXPECT_EQ(view.out, "keep carol keep-ctx") << view.err;
  EXPECT_FALSE(fs::exists(kubeconfigVariable_ + ".lock"));

  auto again = orvane({"logout", "--cluster", "iam"});
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_EQ(again.out, "Error: no context of cluster \"iam\" was written by a login\n");
}

TEST_P(LogoutTest, SplitKubeconfigKeepsEachEntryInItsFile) {
  ASSERT_FALSE(GetParam().problem.size()) << GetParam().problem;
  const std::string first = (dir_ / "first").string();
  const std::string second = (dir_ / "second").string();
  // The second file: kubectl's own entries and current context.
  kubeconfigVariable_ = second;
  ASSERT_EQ(kubectl({"config", "set-cluster", "keep", "--server=https://127.0.0.1:9"}).exitStatus, 0);
  ASSERT_EQ(kubectl({"config", "set-credentials", "carol", "--token=t"}).exitStatus, 0);
  ASSERT_EQ(kubectl({"config", "set-context", "keep-ctx", "--cluster=keep", "--user=carol"}).exitStatus, 0);
  ASSERT_EQ(kubectl({"config", "use-context", "keep-ctx"}).exitStatus, 0);
  kubeconfigVariable_ = first;
  ASSERT_EQ(kubectl({"config", "set-cluster", "alpha", "--server=https://127.0.0.1:8"}).exitStatus, 0);
  const std::string firstBefore = readFile(first);
  const std::string secondBefore = readFile(second);

  kubeconfigVariable_ = first + ":" + second;
  login("");
  EXPECT_EQ(kubectl({"config", "current-context"}).out, "iam-iam-orvane-default-user\n");
  EXPECT_EQ(readFile(second), secondBefore);

  auto result = orvane({"logout", "--cluster", "iam"});
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_EQ(readFile(first), firstBefore);
  EXPECT_EQ(readFile(second), secondBefore);
  // The context current before the login is current again.
  EXPECT_EQ(kubectl({"config", "current-context"}).out, "keep-ctx\n");
}

TEST_P(LogoutTest, CompletionOffersTheClustersThatHaveContexts) {
  ASSERT_FALSE(GetParam().problem.size()) << GetParam().problem;
  ASSERT_EQ(kubectl({"config", "set-cluster", "lonely", "--server=https://127.0.0.1:9"}).exitStatus, 0);
  ASSERT_EQ(kubectl({"config", "set-context", "k", "--cluster=keep", "--user=carol"}).exitStatus, 0);
  login("");
  auto result = orvane({"__complete", "logout", "--cluster", ""});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "iam\nkeep\n:4\n");
}

INSTANTIATE_TEST_SUITE_P(Kubectl, LogoutTest, ::testing::ValuesIn(testing::kubectlBinaries()),
                         testing::kubectlTestName);

}  // namespace
}  // namespace orvane
