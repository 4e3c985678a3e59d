// The entries of identity-service logins, checked in the files and used by
// kubectl against a local HTTPS API server.
#include "identity/kubeconfig_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "kubeconfig/kubeconfig_file.hpp"
#include "platform/base64.hpp"
#include "support/file_text.hpp"
#include "support/kubectl_binaries.hpp"
#include "support/process.hpp"
#include "support/recording_api_server.hpp"
#include "support/temp_dir.hpp"

namespace orvane::identity {
namespace {

namespace fs = std::filesystem;
using kubeconfig::EntryKind;
using nlohmann::json;
using orvane::testing::readFile;

// The file as written, read directly (kubectl's `config view` would run the
// current context's exec command on this machine's kubectl build).
kubeconfig::KubeconfigFile readKubeconfig(const std::string& path) {
  auto file = kubeconfig::KubeconfigFile::read(path);
  // ASSERT cannot be used in a function that returns a value, so a failed read is recorded here
  // and a substitute file returned, letting the caller's checks go on.
  EXPECT_TRUE(file.has_value()) << file.error().message();
  return file ? *file : *kubeconfig::KubeconfigFile::parse(path, "");
}

// A missing entry becomes a null JSON value, so a comparison with the expected object fails
// cleanly and no null pointer is dereferenced.
json entryOf(const kubeconfig::KubeconfigFile& file, EntryKind kind, const std::string& name) {
  const json* body = file.entry(kind, name);
  return body ? *body : json();
}

// Runs once with each kubectl of kubectlBinaries().
class KubeconfigWriterTest : public ::testing::TestWithParam<testing::KubectlBinary> {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a kubectl that came with a
  // problem shows as a failed test and is not tried.
  void SetUp() override { ASSERT_EQ(GetParam().problem, ""); }

  // `kubectl get --raw /version` with HOME in the test's directory and the
  // given KUBECONFIG; extra directories go first on PATH. Returns the
  // Authorization field the API server received.
  std::string authorizationSentByKubectl(const std::string& kubeconfigVariable,
                                         const std::string& pathPrefix = "") {
    // HOME points into the test's directory so that kubectl keeps away from the configuration and
    // cache of the user running the tests.
    std::vector<std::pair<std::string, std::string>> variables = {{"HOME", dir_.path().string()},
                                                                  {"KUBECONFIG", kubeconfigVariable}};
    if (!pathPrefix.empty()) {
      const char* path = std::getenv("PATH");
      variables.push_back({"PATH", pathPrefix + ":" + (path ? path : "/usr/bin:/bin")});
    }
    testing::ProcessOptions options;
    options.environment = testing::environmentWith(variables);
    // If no Authorization value was obtained, the result is an empty string, which fails the
    // caller's comparison with "Bearer ...".
    return api_.authorizationFromKubectl(GetParam().path, options).value_or("");
  }

  // Fills the fields both kinds of credentials share and leaves the token or the exec command to
  // the test. The names give the context "prod-alice", cluster first and then user, and the server
  // is the local API server, so that kubectl can really use the entries.
  template <class Creds>
  Creds creds(const std::string& kubeconfigPath) const {
    Creds out;
    out.KubeConfigPath = kubeconfigPath;
    out.User = "alice";
    out.ClusterName = "prod";
    out.ClusterServer = api_.url();
    // The CA is expected as base64; raw text is refused, as the last case of FailuresWriteNothing
    // shows.
    out.ClusterCACert = base64::encode(api_.caPem());
    return out;
  }

  // GoogleTest builds a fresh fixture for each test, so the directory starts empty and the server
  // has recorded nothing from another test.
  testing::TempDir dir_{"orvane-identity-kubeconfig"};
  testing::RecordingApiServer api_;
};

TEST_P(KubeconfigWriterTest, TokenFormCreatesAMissingFileThatKubectlUses) {
  // Neither "new" nor "dir" exists yet, so writing has to create the directories as well as the
  // file.
  const std::string path = dir_.file("new/dir/config");
  auto token = creds<UserTokenCreds>(path);
  token.BearerToken = "cluster-token";
  auto written = token.ModifyKubeConfig(kubeconfig::PathOptions{});
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(written->currentContext, "prod-alice");

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type and keeps the permission bits along with set-user-ID,
  // set-group-ID and sticky. The file holds a bearer token, so nobody but its owner may read it.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const auto file = readKubeconfig(path);
  EXPECT_EQ(file.currentContext(), "prod-alice");
  // Whole bodies are compared, so a stray extra field fails the test as much as a missing one.
  EXPECT_EQ(entryOf(file, EntryKind::user, "alice"), (json{{"token", "cluster-token"}}));
  EXPECT_EQ(entryOf(file, EntryKind::cluster, "prod"),
            (json{{"server", api_.url()}, {"certificate-authority-data", base64::encode(api_.caPem())}}));
  EXPECT_EQ(entryOf(file, EntryKind::context, "prod-alice"), (json{{"cluster", "prod"}, {"user", "alice"}}));
  EXPECT_EQ(written->users.at("alice").body, (json{{"token", "cluster-token"}}));

  // Closes the loop: kubectl has to accept the file, trust the server through the CA in it and
  // send the token.
  EXPECT_EQ(authorizationSentByKubectl(path), "Bearer cluster-token");
}

TEST_P(KubeconfigWriterTest, KubectlRunsTheExecCommandWithTheAudience) {
  // The credential command kubectl is to run, found on PATH: it insists on
  // exactly one argument, the audience, and answers an ExecCredential v1.
  const std::string bin = dir_.write("bin/orvane-test-credential", R"(#!/bin/sh
if [ "$#" -ne 1 ] || [ "$1" != "--audience=prod" ]; then
  echo "unexpected arguments: $*" >&2
  exit 1
fi
printf '%s\n' '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":"exec-token"}}'
)");
  // kubectl starts the script as a program, so it needs the execute permission.
  fs::permissions(bin, fs::perms::owner_all);
  const std::string path = dir_.file("config");
  auto exec = creds<UserExecCreds>(path);
  exec.ExecCommand = "orvane-test-credential";
  exec.InstallHint = "install orvane-test-credential";
  auto written = exec.ModifyKubeConfig(kubeconfig::PathOptions{});
  ASSERT_TRUE(written.has_value()) << written.error().message();

  const auto file = readKubeconfig(path);
  const json user = entryOf(file, EntryKind::user, "alice");
  // The entry may hold nothing beside "exec"; a static token left next to it would be a second
  // credential for the same user.
  ASSERT_EQ(user.size(), 1u) << user.dump();
  const json& entry = user["exec"];
  EXPECT_EQ(entry["apiVersion"], "client.authentication.k8s.io/v1");
  EXPECT_EQ(entry["command"], "orvane-test-credential");
  EXPECT_EQ(entry["args"], json::array({"--audience=prod"}));
  EXPECT_EQ(entry["installHint"], "install orvane-test-credential");
  EXPECT_EQ(entry["interactiveMode"], "Never");
  EXPECT_EQ(entry["provideClusterInfo"], false);
  // The variable list is expected as null, not as an empty array.
  EXPECT_TRUE(entry["env"].is_null()) << entry.dump();
  EXPECT_EQ(file.currentContext(), "prod-alice");

  // The script answers only when it gets "--audience=prod" as its one argument, so receiving
  // exec-token proves both the lookup on PATH and the arguments.
  EXPECT_EQ(authorizationSentByKubectl(path, dir_.file("bin")), "Bearer exec-token");
}

TEST_P(KubeconfigWriterTest, EntriesOfTheSameNameAreReplacedWholeAndOthersKept) {
  // Each prod or alice entry carries something the new one does not set: insecure-skip-tls-verify
  // and extensions, client-key, and a namespace. A merge would keep them, so their absence
  // afterwards shows that entries are replaced whole.
  const std::string path = dir_.write("config", R"(apiVersion: v1
kind: Config
clusters:
- name: prod
  cluster:
    server: https://old.example
    insecure-skip-tls-verify: true
    extensions:
    - name: ext
      extension: {a: b}
users:
- name: alice
  user: {client-key: /keys/alice.pem, token: old-token}
- name: bob
  user: {token: bob-token, unknown-field: kept}
contexts:
- name: prod-alice
  context: {cluster: prod, user: alice, namespace: team}
current-context: prod-alice
)");
  // Taken before the write and compared after it, to show that an entry of another user survives
  // together with a field the writer does not know.
  const json bobBefore = entryOf(readKubeconfig(path), EntryKind::user, "bob");
  auto token = creds<UserTokenCreds>(path);
  // Without a CA the new cluster entry must consist of the server alone, with nothing left over
  // from the old one.
  token.ClusterCACert.clear();
  token.BearerToken = "new-token";
  auto written = token.ModifyKubeConfig(kubeconfig::PathOptions{});
  ASSERT_TRUE(written.has_value()) << written.error().message();

  const auto file = readKubeconfig(path);
  EXPECT_EQ(entryOf(file, EntryKind::cluster, "prod"), (json{{"server", api_.url()}}));
  EXPECT_EQ(entryOf(file, EntryKind::user, "alice"), (json{{"token", "new-token"}}));
  EXPECT_EQ(entryOf(file, EntryKind::context, "prod-alice"), (json{{"cluster", "prod"}, {"user", "alice"}}));
  EXPECT_EQ(entryOf(file, EntryKind::user, "bob"), bobBefore);
  // Guards the comparison above, which would also hold if bob had been missing both times.
  EXPECT_EQ(bobBefore["unknown-field"], "kept");
}

TEST_P(KubeconfigWriterTest, KubeconfigVariableWithTwoFilesWritesWhereKubectlWould) {
  // KUBECONFIG lists a file that does not exist, then two that do: the cluster
  // entry goes back to its own file, new entries and the current context to
  // the first file that exists.
  const std::string missing = dir_.file("missing");
  const std::string first = dir_.write("first", R"(apiVersion: v1
kind: Config
users:
- name: carol
  user: {token: carol-token}
)");
  const std::string second = dir_.write("second", R"(apiVersion: v1
kind: Config
clusters:
- name: prod
  cluster: {server: https://old.example}
)");
  const std::string variable = missing + ":" + first + ":" + second;
  auto token = creds<UserTokenCreds>("");
  token.BearerToken = "cluster-token";
  // The list and the home directory are handed in as values, so the environment of the test
  // process plays no part.
  auto written = token.ModifyKubeConfig(kubeconfig::PathOptions::fromValues(variable, dir_.path().string()));
  ASSERT_TRUE(written.has_value()) << written.error().message();

  // Being first in the list is not enough: a file that does not exist is passed over when others
  // do, and is not created.
  EXPECT_FALSE(fs::exists(missing));
  const auto firstFile = readKubeconfig(first);
  const auto secondFile = readKubeconfig(second);
  EXPECT_EQ(entryOf(firstFile, EntryKind::user, "alice"), (json{{"token", "cluster-token"}}));
  EXPECT_NE(firstFile.entry(EntryKind::user, "carol"), nullptr);
  EXPECT_NE(firstFile.entry(EntryKind::context, "prod-alice"), nullptr);
  EXPECT_EQ(firstFile.currentContext(), "prod-alice");
  // The cluster was updated in the second file, where it already was. A copy here would come first
  // when kubectl merges the files and hide that one.
  EXPECT_EQ(firstFile.entry(EntryKind::cluster, "prod"), nullptr);
  EXPECT_EQ(entryOf(secondFile, EntryKind::cluster, "prod")["server"], api_.url());
  EXPECT_EQ(secondFile.entry(EntryKind::user, "alice"), nullptr);

  // kubectl has to merge the files to get this far, taking the context and user from the first and
  // the cluster from the second.
  EXPECT_EQ(authorizationSentByKubectl(variable), "Bearer cluster-token");
}

TEST_P(KubeconfigWriterTest, SkipConfigWriteReturnsEverythingAndLeavesFilesAlone) {
  const std::string first =
      dir_.write("first", "apiVersion: v1\nkind: Config\nusers:\n- name: carol\n  user: {token: c}\n");
  // This file supplies an old prod entry and another current context, so the result shows both
  // being overridden in memory while the file stays as it was.
  const std::string second = dir_.write("second",
                                        "apiVersion: v1\nkind: Config\ncurrent-context: other\nclusters:\n- "
                                        "name: prod\n  cluster: {server: https://old}\n");
  // The raw bytes are kept because a rewrite that only changed the formatting would pass a
  // comparison of parsed content.
  const std::string firstBytes = readFile(first);
  const std::string secondBytes = readFile(second);
  auto exec = creds<UserExecCreds>("");
  exec.ClusterCACert.clear();
  exec.ExecCommand = "orvane-test-credential";
  exec.InstallHint = "hint";
  exec.SkipConfigWrite = true;
  auto built = exec.ModifyKubeConfig(kubeconfig::PathOptions::fromValues(first + ":" + second, ""));
  ASSERT_TRUE(built.has_value()) << built.error().message();

  EXPECT_EQ(built->currentContext, "prod-alice");
  // carol comes from the first file and prod from the second, so the returned configuration is the
  // merged one and not just the new entries.
  EXPECT_TRUE(built->users.contains("carol"));
  EXPECT_EQ(built->users.at("alice").body["exec"]["args"], json::array({"--audience=prod"}));
  EXPECT_EQ(built->clusters.at("prod").body, (json{{"server", api_.url()}}));
  EXPECT_EQ(built->contexts.at("prod-alice").body, (json{{"cluster", "prod"}, {"user", "alice"}}));
  EXPECT_EQ(readFile(first), firstBytes);
  EXPECT_EQ(readFile(second), secondBytes);
  // Counts the directory's entries: the two files written above and nothing else, so no lock or
  // temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
}

TEST_P(KubeconfigWriterTest, FailuresWriteNothing) {
  // "clusters" is a map where a kubeconfig has a list, so the text is valid YAML but cannot be
  // loaded.
  const std::string malformed = dir_.write("malformed", "clusters: {this is: not a list}\n");
  const std::string good = dir_.write("good", "apiVersion: v1\nkind: Config\ncurrent-context: other\n");
  // Both helpers return shared pointers so that the table can hold token and exec credentials side
  // by side as UserCreds and call ModifyKubeConfig through that base.
  auto token = [&](const std::string& path, const std::string& value) {
    auto out = std::make_shared<UserTokenCreds>(creds<UserTokenCreds>(path));
    out->BearerToken = value;
    return out;
  };
  auto exec = [&](const std::string& path, const std::string& command, const std::string& hint) {
    auto out = std::make_shared<UserExecCreds>(creds<UserExecCreds>(path));
    out->ExecCommand = command;
    out->InstallHint = hint;
    return out;
  };
  auto badCA = token(good, "t");
  // The first illegal character is the space: "not" takes up bytes 0 to 2, which gives the "input
  // byte 3" in the expected message.
  badCA->ClusterCACert = "not base64!";
  struct Case {
    std::string name;
    std::shared_ptr<UserCreds> creds;
    std::string message;  // ending in ": " a prefix
  };
  // The first three would fail differently if they read the malformed file.
  const std::vector<Case> cases = {
      {"no token", token(malformed, ""),
       "unable to modify kubeconfig as invalid Qen user credentials found: bearer token is not present"},
      {"no command", exec(malformed, "", "hint"),
       "unable to modify kubeconfig: missing command to execute credential plugin"},
      {"no install hint", exec(malformed, "cmd", ""),
       "unable to modify kubeconfig: missing credential plugin installation hint"},
      {"a malformed kubeconfig", token(malformed, "t"),
       "unable to modify kubeconfig: unable to get starting kubeconfig: error loading config file \"" +
           malformed + "\": "},
      {"a CA that is not base64", badCA,
       "unable to modify kubeconfig: certificate for cluster \"prod\" is not base64 encoded: illegal base64 "
       "data "
       "at input byte 3"},
  };
  const std::string malformedBytes = readFile(malformed);
  const std::string goodBytes = readFile(good);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = c.creds->ModifyKubeConfig(kubeconfig::PathOptions{});
    ASSERT_FALSE(result.has_value());
    // The text after such a prefix is the detail of the load error, which the test leaves open.
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(result.error().message().starts_with(c.message)) << result.error().message();
    } else {
      EXPECT_EQ(result.error().message(), c.message);
    }
    // Both files are compared after each case, including the one the case did not name, so a write
    // to the wrong file would show too.
    EXPECT_EQ(readFile(malformed), malformedBytes);
    EXPECT_EQ(readFile(good), goodBytes);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
  // The file is a good one here, so the missing command is the only reason to fail, and callers
  // can recognise it by its sentinel as well as by its text.
  auto missingCommand = exec(good, "", "hint")->ModifyKubeConfig(kubeconfig::PathOptions{});
  ASSERT_FALSE(missingCommand.has_value());
  EXPECT_TRUE(isError(missingCommand.error(), ErrMissingExecCommand()));
}

INSTANTIATE_TEST_SUITE_P(Kubectl, KubeconfigWriterTest, ::testing::ValuesIn(testing::kubectlBinaries()),
                         testing::kubectlTestName);

}  // namespace
}  // namespace orvane::identity
