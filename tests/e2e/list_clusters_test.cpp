// The listclusters command, driven through the built program.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/built_program.hpp"
#include "support/https_test_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_fixture.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Runs listclusters as a separate process and checks its exit status and output. The fixture gives
// each test a temporary directory with a home inside it, and run points HOME there, so the default
// login configuration is whatever the test has written, or nothing. A successful run prints a
// Source line, a blank line and the numbered listing; a failing one exits with 1. The
// configuration below is read both from the home directory and from a URL, and both must give the
// same listing.
const std::string kClusters = R"(apiVersion: authentication.vexa.io/v2alpha1
kind: ClientConfig
spec:
  name: alpha
  server: https://alpha:6443
  authentication:
  - name: sso
    oidc: {clientID: c, issuerURI: https://i, kubectlRedirectURI: http://localhost:8000/cb}
---
apiVersion: authentication.vexa.io/v1alpha1
kind: ClientConfig
spec: {name: legacy, server: https://legacy:6443, type: oidc,
  oidcConfig: {clientID: c, issuerURI: https://i, kubectlRedirectURI: http://localhost:8000/cb}}
---
apiVersion: authentication.vexa.io/v2alpha1
kind: ClientConfig
spec:
  name: two-ways
  server: https://two:6443
  authentication:
  - {name: a, aws: {region: eu-west-1}}
  - {name: b, aws: {region: eu-west-1}}
---
apiVersion: authentication.vexa.io/v2alpha1
kind: ClientConfig
spec:
  name: alpha
  server: https://alpha-again:6443
  authentication:
  - {name: iam, aws: {region: eu-west-1}}
)";

// The numbers follow the four documents of kClusters. The third has two methods and names no
// preferred one, so it is reported as invalid but still takes a number, and the listing goes on
// with 4. The name alpha occurs twice and both entries are listed, told apart by their servers.
const std::string kListing =
    "Clusters:\n"
    "1. Cluster: alpha ServerIP: https://alpha:6443\n"
    "2. Cluster: legacy ServerIP: https://legacy:6443\n"
    "3. Invalid Cluster Configuration: missing 'Spec.PreferredAuthentication' field in ClientConfig or the "
    "preferred authentication method was not passed as a command line flag\n"
    "4. Cluster: alpha ServerIP: https://alpha-again:6443\n";

class ListClustersTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on without a program to
  // start.
  void SetUp() override {
    program_ = testing::builtProgram();
    ASSERT_FALSE(program_.empty());
    fs::create_directories(dir_ / "home");
  }

  // If the process cannot be run, the failure is recorded and an empty result is returned, so
  // callers can read its fields without a check of their own.
  testing::ProcessResult run(const std::vector<std::string>& args) {
    testing::ProcessOptions options;
    options.environment = testing::environmentWith({{"HOME", (dir_ / "home").string()}});
    auto result = testing::runProcess(program_, args, options);
    EXPECT_TRUE(result.has_value());
    return result.value_or(testing::ProcessResult{});
  }

  std::string write(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    // The unnamed stream is closed at the end of this statement, so the contents are written out
    // before the caller starts the program.
    std::ofstream(path, std::ios::binary) << contents;
    return path.string();
  }

  // Must stay above dir_, which is initialized from it: members are initialized in the order of
  // their declaration.
  testing::TempDir temp_{"orvane-listclusters"};
  fs::path dir_ = temp_.path();
  std::string program_;
};

TEST_F(ListClustersTest, ListsTheDefaultFileUnderHome) {
  std::string path =
      write(dir_ / "home" / ".config" / "brovia" / "orvane" / "kubectl-orvane-config.yaml", kClusters);
  auto result = run({"listclusters"});
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "Source: " + path + "\n\n" + kListing);
}

TEST_F(ListClustersTest, ListsAFileFetchedFromAUrl) {
  testing::HttpsTestServer server;
  server.routes().Get("/clusters.yaml", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kClusters, "application/yaml");
  });
  server.start();
  // The Source line must repeat this URL exactly as it was passed on the command line.
  std::string url = server.url("/clusters.yaml");
  auto result = run({"listclusters", "--login-config", url});
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "Source: " + url + "\n\n" + kListing);
}

// A centralized login configuration is listed as login lists it without --cluster.
TEST_F(ListClustersTest, ListsTheClustersOfACentralizedConfiguration) {
  const std::string path =
      write(dir_ / "central.yaml",
            "configVersion: v1\nkind: CentralizedLoginConfig\nspec:\n"
            "  qenLoginURI: https://127.0.0.1:1\n  cluster:\n"
            "  - {name: east, server: 'https://e:443'}\n  - {name: west, server: 'https://w:443'}\n");
  auto result = run({"listclusters", "--login-config", path});
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "Source: " + path +
                            "\n\nClusters:\n1. Cluster: east Server: https://e:443\n2. Cluster: west Server: "
                            "https://w:443\n");
}

// listclusters has no --login-config-cert: its advice for an untrusted
// server names only what it can use.
TEST_F(ListClustersTest, AnUntrustedUrlGetsAdviceThisCommandCanFollow) {
  // The certificate is issued for the address in use, so the connection is refused for lack of
  // trust and not for a host name mismatch.
  testing::HttpsTestServer server(testing::selfSignedCertificate({"127.0.0.1"}));
  server.routes().Get("/clusters.yaml", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kClusters, "application/yaml");
  });
  server.start();
  auto result = run({"listclusters", "--login-config", server.url("/clusters.yaml")});
  EXPECT_EQ(result.exitStatus, 1) << result.out;
  // Standard error is compared as a whole, so an extra line or the mention of another flag fails
  // the test.
  EXPECT_EQ(result.err,
            "hint: If 127.0.0.1:" + std::to_string(server.port()) +
                " is the right server, trust its certificate authority through the system's trust store "
                "(update-ca-certificates).\n");
}

TEST_F(ListClustersTest, ReportsFailuresWithTheWholeMessageChain) {
  std::string missing = (dir_ / "missing.yaml").string();
  std::string centralized = write(dir_ / "centralized.yaml", "clusters:\n- name: a\n  server: https://a\n");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string output;  // expected prefix of standard output
  };
  // The common start of the errors for a configuration that cannot be loaded; the cases append
  // their own cause to it.
  std::string chain =
      "Error: unable to read and parse list-clusters command flags: failed to populate list of clusters in "
      "config "
      "while parsing flags: unable to parse clientconfig file: ";
  // For a file that cannot be opened the expected text ends after the path, which leaves the
  // system's reason open. The centralized.yaml document has no apiVersion, so nothing stands
  // between the space after "APIVersion" and the newline.
  std::vector<Case> cases = {
      {"missing file",
       {"listclusters", "--login-config=" + missing},
       chain + "unable to parse ClientConfig List: unable to read local config file: open " + missing + ": "},
      {"default file missing",
       {"listclusters"},
       chain + "unable to parse ClientConfig List: unable to read local config file: open " +
           (dir_ / "home").string() + "/.config/brovia/orvane/kubectl-orvane-config.yaml: "},
      {"a document of neither kind",
       {"listclusters", "--login-config", centralized},
       chain + "unable to parse ClientConfig 0 in file " + centralized + ": unsupported APIVersion \n"},
      {"positional argument", {"listclusters", "extra"}, "Error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run(c.args);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(result.out.starts_with(c.output)) << result.out;
    // A failing run must not print the listing's header anywhere, even after a correct error
    // message.
    EXPECT_EQ(result.out.find("Clusters:"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvane
