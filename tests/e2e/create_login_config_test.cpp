// create-login-config through real kubectl, against a local HTTPS stand-in for
// a cluster's API server that publishes a ClientConfig.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/base64.hpp"
#include "support/built_program.hpp"
#include "support/file_text.hpp"
#include "support/https_test_server.hpp"
#include "support/kubectl_binaries.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_fixture.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::ProcessOptions;
using testing::readFile;
using testing::runProcess;

// Replaces the whole content of the file; the directory must exist already.
void writeText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

// The published object: extra keys, metadata and status that the command must drop.
std::string publishedClientConfig(const std::string& clusterName) {
  // The client ID is all digits on purpose: written to YAML without quotes it would read back as a
  // number. The spec leaves out the certificate authority and the internal server, so the output
  // shows what absent fields turn into.
  return R"({"apiVersion":"authentication.vexa.io/v2alpha1","kind":"ClientConfig",)"
         R"("metadata":{"name":"default","namespace":"kube-public","uid":"1234","resourceVersion":"77",)"
         R"("creationTimestamp":"2026-01-02T03:04:05Z","labels":{"a":"b"}},)"
         R"("spec":{"name":")" +
         clusterName +
         R"(","server":"https://10.0.0.1:6443","surprise":"dropped","authentication":[{"name":"oidc-main",)"
         R"("oidc":{"clientID":"0123","issuerURI":"https://issuer.example","cloudConsoleRedirectURI":"x",)"
         R"("kubectlRedirectURI":"http://localhost:8000/callback","userClaim":"email"}}]},)"
         R"("status":{"proxy":"p"}})";
}

// The API server stand-in: legacy discovery (kubectl falls back to it when the
// aggregated form is not offered), the resource list of the group, and the
// object "default" in "kube-public".
class ClusterStandIn {
 public:
  ClusterStandIn() : identity_(ca_.issue({"127.0.0.1", "localhost"})), server_(identity_) {
    auto& routes = server_.routes();
    // The handlers capture this helper by value because they run long after the constructor's
    // locals are gone.
    const auto json = [](httplib::Response& res, const std::string& body) {
      res.set_content(body, "application/json");
    };
    routes.Get("/api", [json](const httplib::Request&, httplib::Response& res) {
      json(res, R"({"kind":"APIVersions","versions":["v1"],"serverAddressByClientCIDRs":[]})");
    });
    routes.Get("/api/v1", [json](const httplib::Request&, httplib::Response& res) {
      json(res, R"({"kind":"APIResourceList","apiVersion":"v1","groupVersion":"v1","resources":[]})");
    });
    routes.Get("/apis", [json](const httplib::Request&, httplib::Response& res) {
      json(
          res,
          R"({"kind":"APIGroupList","apiVersion":"v1","groups":[{"name":"authentication.vexa.io",)"
          R"("versions":[{"groupVersion":"authentication.vexa.io/v2alpha1","version":"v2alpha1"}],)"
          R"("preferredVersion":{"groupVersion":"authentication.vexa.io/v2alpha1","version":"v2alpha1"}}]})");
    });
    // This list ties the kind ClientConfig to the path segment "clientconfigs" and marks it as
    // namespaced, which is how kubectl arrives at the object's URL in the next route.
    routes.Get("/apis/authentication.vexa.io/v2alpha1", [json](const httplib::Request&,
                                                               httplib::Response& res) {
      json(res,
           R"({"kind":"APIResourceList","apiVersion":"v1","groupVersion":"authentication.vexa.io/v2alpha1",)"
           R"("resources":[{"name":"clientconfigs","singularName":"clientconfig","namespaced":true,)"
           R"("kind":"ClientConfig","verbs":["get","list"]}]})");
    });
    routes.Get(
        "/apis/authentication.vexa.io/v2alpha1/namespaces/kube-public/clientconfigs/default",
        [this, json](const httplib::Request& req, httplib::Response& res) {
          // Requests are handled on the server's threads while the test thread may call publish or
          // answer, so the name and status are read under the lock.
          const std::lock_guard lock(mutex_);
          // A request without the token from kubeconfig() is refused whatever status is set, so a
          // successful run also proves that the credentials in the kubeconfig reached the server.
          if (req.get_header_value("Authorization") != "Bearer stand-in-token" || status_ == 403) {
            res.status = 403;
            json(res, R"({"kind":"Status","apiVersion":"v1","status":"Failure","message":"clientconfigs )"
                      R"(\"default\" is forbidden: no access","reason":"Forbidden","code":403})");
            return;
          }
          if (status_ == 404) {
            res.status = 404;
            json(res, R"({"kind":"Status","apiVersion":"v1","status":"Failure","message":"clientconfigs )"
                      R"(\"default\" not found","reason":"NotFound","code":404})");
            return;
          }
          // Built anew for each request, so a changed cluster name shows up in the next run
          // without a restart.
          json(res, publishedClientConfig(clusterName_));
        });
    server_.start();
  }

  // Also puts the status back to 200, undoing an earlier answer(404) or answer(403).
  void publish(const std::string& clusterName) {
    const std::lock_guard lock(mutex_);
    clusterName_ = clusterName;
    status_ = 200;
  }
  // The handler acts on 403 and 404; another value serves the object as usual. The published name
  // stays as it was.
  void answer(int status) {
    const std::lock_guard lock(mutex_);
    status_ = status;
  }

  // A kubeconfig that reaches the stand-in, trusting its CA.
  std::string kubeconfig() const {
    // The CA goes inline as base64 of its PEM text, so no second file is needed. The current
    // context is set, which lets a run work without naming one.
    return "apiVersion: v1\nkind: Config\nclusters:\n- name: standin\n  cluster:\n    server: " +
           server_.url("") + "\n    certificate-authority-data: " + base64::encode(ca_.certPem()) +
           "\nusers:\n- name: u\n  user:\n    token: stand-in-token\ncontexts:\n- name: c\n  context:\n"
           "    cluster: standin\n    user: u\ncurrent-context: c\n";
  }

 private:
  // The declaration order matters: the authority must exist before it issues identity_, and
  // identity_ before server_ is built from it.
  testing::TestCertificateAuthority ca_;
  testing::CertifiedKey identity_;
  testing::HttpsTestServer server_;
  // Guards clusterName_ and status_, the two values shared with the request handlers.
  std::mutex mutex_;
  std::string clusterName_ = "first";
  int status_ = 200;
};

// Runs once with each kubectl of kubectlBinaries(), the one found first on PATH.
class CreateLoginConfigTest : public ::testing::TestWithParam<testing::KubectlBinary> {
 protected:
  void SetUp() override {
    // A kubectl that cannot be used fails the test here with its reason, instead of being skipped
    // silently.
    ASSERT_EQ(GetParam().problem, "");
    fs::create_directories(dir_ / "home");
    // Stays empty: as the whole PATH it gives a run in which no kubectl can be found.
    fs::create_directories(dir_ / "empty-bin");
    program_ = testing::builtProgram();
    ASSERT_FALSE(program_.empty());
    writeText(dir_ / "kubeconfig", cluster_.kubeconfig());
  }

  // The program with `args` and PATH `path` (by default the test's kubectl, then
  // /usr/bin:/bin), started under the file-creation mask kUmask.
  static constexpr mode_t kUmask = 077;
  // Runs in the test's directory, so relative names such as "base.yaml" land there. Both output
  // and exit status come back to the caller, which judges them; a non-zero exit is no failure
  // here.
  testing::ProcessResult run(std::vector<std::string> args, const std::string& path = "") {
    ProcessOptions options;
    options.environment =
        testing::environmentWith({{"HOME", (dir_ / "home").string()},
                                  {"PATH", path.empty() ? GetParam().directory() + ":/usr/bin:/bin" : path}});
    options.workingDirectory = dir_.string();
    // The shell sets the mask, then exec replaces it with the program, so the exit status is the
    // program's own. The argument after the script becomes $0 (the program) and the rest become
    // "$@", which passes them on without splitting. The mask is written out in the script and must
    // change together with kUmask.
    args.insert(args.begin(), {"-c", "umask 077 && exec \"$0\" \"$@\"", program_, "create-login-config"});
    auto result = runProcess("/bin/sh", args, options);
    EXPECT_TRUE(result.has_value());
    // If the process could not be run, the failure is already recorded and an empty result lets
    // the caller go on without dereferencing nothing.
    return result.value_or(testing::ProcessResult{});
  }
  std::string kubeconfigFlag() const { return "--kubeconfig=" + (dir_ / "kubeconfig").string(); }

  // temp_ comes before dir_, whose initializer asks it for the path.
  testing::TempDir temp_{"orvane-clc"};
  fs::path dir_ = temp_.path();
  std::string program_;
  ClusterStandIn cluster_;
};

TEST_P(CreateLoginConfigTest, FirstRunSecondClusterAppendsSameClusterRefused) {
  // The name used when no --output is given, relative to the working directory of the run.
  const fs::path output = dir_ / "kubectl-orvane-config.yaml";
  auto first = run({kubeconfigFlag()});
  ASSERT_EQ(first.exitStatus, 0) << first.out << first.err;
  EXPECT_EQ(first.out, "");
  const std::string firstDocument = readFile(output);
  // Extra keys are dropped, metadata and status are cleared.
  EXPECT_EQ(firstDocument,
            "apiVersion: authentication.vexa.io/v2alpha1\n"
            "kind: ClientConfig\n"
            "metadata:\n"
            "  creationTimestamp: null\n"
            "spec:\n"
            "  authentication:\n"
            "  - name: oidc-main\n"
            "    oidc:\n"
            "      clientID: \"0123\"\n"
            "      cloudConsoleRedirectURI: x\n"
            "      issuerURI: https://issuer.example\n"
            "      kubectlRedirectURI: http://localhost:8000/callback\n"
            "      userClaim: email\n"
            "  certificateAuthorityData: null\n"
            "  internalServer: \"\"\n"
            "  name: first\n"
            "  server: https://10.0.0.1:6443\n"
            "status: {}\n");
  struct stat info {};
  ASSERT_EQ(::stat(output.c_str(), &info), 0);
  // With the mask 077, 0644 becomes 0600: the owner alone can read and write the file. Under a
  // laxer mask the check could not tell whether the mask was honoured.
  EXPECT_EQ(info.st_mode & 0777, 0644u & ~kUmask) << "a new file may hold a client secret";

  cluster_.publish("second");
  auto second = run({kubeconfigFlag()});
  ASSERT_EQ(second.exitStatus, 0) << second.out;
  const std::string both = readFile(output);
  // The last byte, the closing newline, is left out on both sides: the comparison covers the
  // document's text, and the separator is looked for on its own below.
  EXPECT_EQ(both.substr(0, firstDocument.size() - 1), firstDocument.substr(0, firstDocument.size() - 1));
  EXPECT_NE(both.find("\n---\napiVersion: authentication.vexa.io/v2alpha1"), std::string::npos);
  EXPECT_NE(both.find("name: second"), std::string::npos);

  // "second" is still published and already in the file, so this third run meets a duplicate name
  // and must refuse it.
  auto again = run({kubeconfigFlag()});
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_EQ(again.out,
            "Error: unable to acquire login config write data: error merging with file: cannot merge with " +
                std::string("kubectl-orvane-config.yaml, because kubectl-orvane-config.yaml contains a "
                            "cluster with the same name as the one read from ") +
                (dir_ / "kubeconfig").string() + "\n");
  // The refusal must not cost the two documents already stored.
  EXPECT_EQ(readFile(output), both);

  // The result is a login configuration the program itself reads.
  ProcessOptions options;
  options.environment = testing::environmentWith({{"HOME", (dir_ / "home").string()}});
  // Started directly, since run() would put create-login-config in front of the arguments.
  auto listed = runProcess(program_, {"listclusters", "--login-config", output.string()}, options);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->exitStatus, 0) << listed->out;
  EXPECT_NE(listed->out.find("first"), std::string::npos) << listed->out;
  EXPECT_NE(listed->out.find("second"), std::string::npos) << listed->out;
}

TEST_P(CreateLoginConfigTest, MergeFromIntoNewFileAndIntoEmptyFile) {
  // The two runs need different names, as a merge refuses a cluster the file already contains.
  cluster_.publish("older");
  ASSERT_EQ(run({kubeconfigFlag(), "--output=base.yaml"}).exitStatus, 0);
  const std::string base = readFile(dir_ / "base.yaml");

  cluster_.publish("newer");
  auto merged = run({kubeconfigFlag(), "--merge-from=base.yaml", "--output=merged.yaml"});
  ASSERT_EQ(merged.exitStatus, 0) << merged.out;
  const std::string text = readFile(dir_ / "merged.yaml");
  // rfind with position 0 matches only at the start, so this demands the old document first, then
  // the separator, then the new one.
  EXPECT_EQ(text.rfind(base.substr(0, base.size() - 1) + "\n---\n", 0), 0u) << text;
  // The source of a merge is only read; the result goes to the other file.
  EXPECT_EQ(readFile(dir_ / "base.yaml"), base);

  // An existing empty output file holds no document: the result is just the new one.
  writeText(dir_ / "empty.yaml", "  \n\n");
  ASSERT_EQ(run({kubeconfigFlag(), "--output=empty.yaml"}).exitStatus, 0);
  // Starting with the first key shows that no separator was written ahead of the single document.
  EXPECT_EQ(readFile(dir_ / "empty.yaml").rfind("apiVersion:", 0), 0u);
}

TEST_P(CreateLoginConfigTest, FailuresLeaveTheOutputUntouched) {
  // This text serves twice: it shows whether a failed run touched the file, and it is the invalid
  // login configuration of the last case.
  writeText(dir_ / "existing.yaml", "keep me\n");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string path;
    int answer;
    std::string wantOutPrefix;
    std::string wantOutContains;
  };
  const std::string kubeconfig = (dir_ / "kubeconfig").string();
  // The cases follow the command's progress: flag checks, finding and running kubectl, the
  // server's answer, then reading the existing file. For the two server refusals the expected
  // prefix stops after "exit status 1: " and only the reason in parentheses is required, so the
  // rest of kubectl's wording may differ between binaries.
  const std::vector<Case> cases = {
      {"missing kubeconfig flag", {}, "", 200, "Error: required flag(s) \"kubeconfig\" not set", ""},
      {"kubeconfig file missing",
       {"--kubeconfig=nope"},
       "",
       200,
       "Error: unable to parse create-login-config command flags: kubeconfig file \"nope\" for accessing "
       "user "
       "cluster does not exist. Please provide kubeconfig file using --kubeconfig flag\n",
       ""},
      {"merge into an existing different output",
       {kubeconfigFlag(), "--merge-from=other.yaml", "--output=existing.yaml", "--validate"},
       "",
       200,
       "Error: unable to parse create-login-config command flags: cannot merge from file other.yaml to "
       "existing "
       "file existing.yaml. Please provide a new output file to merge to using --output flag\n",
       ""},
      {"kubectl not on PATH",
       {kubeconfigFlag(), "--output=new.yaml"},
       (dir_ / "empty-bin").string(),
       200,
       "Error: error getting \"\" using \"" + kubeconfig +
           "\": failed to get clientconfig default in namespace kube-public: exec: \"kubectl\": executable "
           "file not "
           "found in $PATH\n",
       ""},
      {"not found",
       {kubeconfigFlag(), "--output=new.yaml"},
       "",
       404,
       "Error: error getting \"\" using \"" + kubeconfig +
           "\": failed to get clientconfig default in namespace kube-public: exit status 1: ",
       "(NotFound)"},
      {"forbidden",
       {kubeconfigFlag(), "--output=existing.yaml", "--merge-from=existing.yaml"},
       "",
       403,
       "Error: error getting \"\" using \"" + kubeconfig +
           "\": failed to get clientconfig default in namespace "
           "kube-public: exit status 1: ",
       "(Forbidden)"},
      {"existing output that is no login configuration",
       {kubeconfigFlag(), "--output=existing.yaml"},
       "",
       200,
       "Error: unable to acquire login config write data: error merging with file: merge file existing.yaml "
       "does not "
       "contain valid ClientConfig. Please pass a valid login-config file to --merge-from flag or write to a "
       "new "
       "file: cannot unmarshal clientconfig: ",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each case, so a 404 or 403 from the one before does not carry over.
    cluster_.answer(c.answer);
    auto result = run(c.args, c.path);
    EXPECT_EQ(result.exitStatus, 1);
    // substr stops at the end of a shorter output, so a missing message gives a readable mismatch
    // rather than an exception.
    EXPECT_EQ(result.out.substr(0, c.wantOutPrefix.size()), c.wantOutPrefix) << result.out;
    EXPECT_NE(result.out.find(c.wantOutContains), std::string::npos) << result.out;
    EXPECT_EQ(readFile(dir_ / "existing.yaml"), "keep me\n");
    // Several cases name new.yaml as output; a failed run must not leave even an empty file
    // behind.
    EXPECT_FALSE(fs::exists(dir_ / "new.yaml"));
  }
}

TEST_P(CreateLoginConfigTest, ValidateChecksFlagsOnly) {
  // No kubectl can be found on this PATH, so success shows that --validate ends before the cluster
  // is asked.
  auto result = run({kubeconfigFlag(), "--validate"}, (dir_ / "empty-bin").string());
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "Validated command input flags.\n");
  EXPECT_FALSE(fs::exists(dir_ / "kubectl-orvane-config.yaml"));
}

// Each test above runs once per kubectl binary, and kubectlTestName supplies the suffix that tells
// the runs apart in the report.
INSTANTIATE_TEST_SUITE_P(Kubectl, CreateLoginConfigTest, ::testing::ValuesIn(testing::kubectlBinaries()),
                         testing::kubectlTestName);

}  // namespace
}  // namespace orvane
