// The kubeconfig files we write, read and edited by the real kubectl.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "credentials/kubeconfig_out.hpp"
#include "kubeconfig/config_update.hpp"
#include "kubeconfig/entries.hpp"
#include "kubeconfig/kubeconfig_file.hpp"
#include "platform/base64.hpp"
#include "support/kubectl_binaries.hpp"
#include "support/process.hpp"
#include "support/scoped_environment.hpp"
#include "unit/kubeconfig/test_files.hpp"

namespace orvane::credentials {
namespace {

using kubeconfig::EntryKind;
using kubeconfig::testing::readText;
using kubeconfig::testing::TempDir;
using kubeconfig::testing::writeText;
using nlohmann::json;

// Writes kubeconfig files with the login code and checks them through a real kubectl, started as a
// separate process. The flow is the same in each test: the Modify functions or a ConfigUpdate
// change a file in a temporary directory, kubectl prints, uses or edits that file, and its JSON
// output is searched by entry name and compared. One test covers the forms of user entry, one the
// relative paths inside the file, one alternating edits by both sides. The fixture is
// parameterized by kubectl binary, so the tests must hold for whichever ones are found.
json namedItem(const json& list, const std::string& name, const char* body) {
  for (const auto& item : list) {
    // at() throws when the entry has no such body, which ends the test at that point.
    if (item.at("name") == name) return item.at(body);
  }
  // A name that is not found fails the test and gives a null value, which equals none of the
  // objects compared with it below.
  ADD_FAILURE() << "no entry " << name;
  return json();
}

// A loopback TCP port that refuses connections: bound (so no one else takes
// it) but not listening.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so test processes running side by side do not
    // collide on a fixed number.
    address.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The chosen port is known only after bind, so it is read back here. It arrives in network
    // byte order and is converted before use.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  // Closing gives the port up, after which another process may listen on it. The object has to
  // outlive the kubectl run that counts on the refusal.
  ~RefusingPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

OIDCOutConfig oidcConfig(const std::string& command) {
  OIDCOutConfig config;
  config.User = "oidc-user";
  config.ClusterName = "oidc-cluster";
  config.ClusterServer = "https://oidc.example";
  config.ClusterCACert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  config.CommandName = command;
  config.ClientID = "client";
  // The space here and the one in the issuer URL check that values come through the file and the
  // plugin's argument list in one piece.
  config.ClientSecret = "s3cret value";
  config.IssuerURL = "https://issuer.example/realms/a b";
  config.RawIDToken = "header.payload.signature";
  // A fixed expiry, so that two calls of this function give equal settings. One counted from now
  // could make the expected arguments differ from the written ones.
  config.OAuth2Token =
      OAuth2Token{"access", "refresh", std::chrono::system_clock::from_time_t(1800000000), {}};
  config.EnableAccessToken = true;
  return config;
}

// Runs once with each kubectl of kubectlBinaries().
class KubeconfigWithKubectl : public ::testing::TestWithParam<orvane::testing::KubectlBinary> {
 protected:
  // A kubectl that comes with a problem fails here with that text as the message, and the test
  // body is skipped.
  void SetUp() override { ASSERT_EQ(GetParam().problem, ""); }

  // kubectl with HOME and KUBECONFIG in the test's directory.
  orvane::testing::ProcessResult kubectl(const TempDir& home, const std::string& kubeconfigPath,
                                         const std::vector<std::string>& args) {
    orvane::testing::ProcessOptions options;
    options.environment =
        orvane::testing::environmentWith({{"HOME", home.path()}, {"KUBECONFIG", kubeconfigPath}});
    auto result = orvane::testing::runProcess(GetParam().path, args, options);
    EXPECT_TRUE(result) << result.error().message();
    // The failed start is already recorded above; the default result merely lets the caller go on
    // to its own checks.
    return result ? *result : orvane::testing::ProcessResult{};
  }
};

TEST_P(KubeconfigWithKubectl, KubectlReadsEveryFormWeWrite) {
  TempDir dir;
  const std::string path = dir.file(".kube/config");
  // The Modify functions run in this process and no KubeConfigPath is set in this test, so the
  // environment has to point them to the file. kubectl() passes the same path to its child
  // process.
  orvane::testing::ScopedEnvironment environment({{"KUBECONFIG", path}, {"HOME", dir.path()}});

  ASSERT_TRUE(ModifyOIDCKubeConfig(oidcConfig(dir.file(".kube/kubectl-orvane"))));
  // This login is expected in the auth-provider form, next to the exec form of the one before. It
  // needs its own user name, since an entry of the same name would take the place of the first.
  OIDCOutConfig legacy = oidcConfig("");
  legacy.User = "legacy-user";
  legacy.EnableAccessToken = false;
  legacy.IDPCACert = "Y2E=";
  ASSERT_TRUE(ModifyOIDCKubeConfig(legacy));
  LDAPUserCreds ldap;
  ldap.User = "ldap-user";
  ldap.ClusterName = "ldap-cluster";
  ldap.ClusterServer = "https://ldap.example";
  ldap.BearerToken = "bearer-token";
  ASSERT_TRUE(ModifyLDAPKubeConfig(ldap));
  AWSConfig aws;
  aws.User = "aws-user";
  aws.ClusterName = "aws-cluster";
  aws.ClusterServer = "https://aws.example";
  aws.Region = "eu-west-1";
  // An absolute path one folder below the kubeconfig's. It is expected back as "bin/aws-plugin",
  // relative to the folder of the kubeconfig.
  aws.CommandName = dir.file(".kube/bin/aws-plugin");
  // Comes last because the final write decides the current context: cluster and user joined by a
  // hyphen, here "aws-cluster-aws-user".
  ASSERT_TRUE(ModifyAWSKubeConfig(aws));

  // The machine's dispatcher build also tries to run the current context's exec
  // command (bin/aws-plugin, which does not exist) for `config view` and goes on
  // when it fails; upstream kubectl runs nothing. Only the printed view counts.
  auto view = kubectl(dir, path, {"config", "view", "--raw", "-o", "json"});
  ASSERT_EQ(view.exitStatus, 0) << view.err;
  // The view was taken with --raw. Without it kubectl masks tokens and certificate data, and the
  // comparisons of secrets below would fail.
  const json config = json::parse(view.out);
  EXPECT_EQ(config["current-context"], "aws-cluster-aws-user");

  const json oidc = namedItem(config["users"], "oidc-user", "user")["exec"];
  EXPECT_EQ(oidc["command"], "./kubectl-orvane");  // beside the kubeconfig, kept off PATH lookup
  EXPECT_EQ(oidc["apiVersion"], "client.authentication.k8s.io/v1beta1");
  // The arguments do not depend on the plugin's path, so settings built with a different command
  // serve as the expected value.
  EXPECT_EQ(oidc["args"], json(createArguments(oidcConfig(""))));
  EXPECT_EQ(namedItem(config["users"], "legacy-user", "user")["auth-provider"],
            (json{{"name", "oidc"},
                  {"config",
                   {{"idp-issuer-url", "https://issuer.example/realms/a b"},
                    {"client-id", "client"},
                    {"client-secret", "s3cret value"},
                    {"refresh-token", "refresh"},
                    {"id-token", "header.payload.signature"},
                    {"idp-certificate-authority-data", "Y2E="}}}}));
  EXPECT_EQ(namedItem(config["users"], "ldap-user", "user"), (json{{"token", "bearer-token"}}));
  const json awsExec = namedItem(config["users"], "aws-user", "user")["exec"];
  EXPECT_EQ(awsExec["command"], "bin/aws-plugin");
  EXPECT_EQ(awsExec["args"],
            (json{"token", "--cluster=aws-cluster", "--aws-sts-region=eu-west-1", "--type=aws"}));
  const json cluster = namedItem(config["clusters"], "oidc-cluster", "cluster");
  EXPECT_EQ(cluster["server"], "https://oidc.example");
  // Compared after decoding, so the check is on the certificate's bytes, line ends included.
  EXPECT_EQ(base64::decode(cluster["certificate-authority-data"].get<std::string>()).value_or(""),
            oidcConfig("").ClusterCACert);
  EXPECT_EQ(namedItem(config["contexts"], "ldap-cluster-ldap-user", "context"),
            (json{{"cluster", "ldap-cluster"}, {"user", "ldap-user"}}));
}

TEST_P(KubeconfigWithKubectl, RelativePathsResolveToTheRightFiles) {
  TempDir dir;
  const std::string path = dir.file("kube/config");
  writeText(dir.file("kube/certs/ca.pem"), "CA BYTES");
  // An absolute path, because the script may be started from any working directory.
  const std::string marker = dir.file("kube/ran");
  // The script stands in for the plugin. It writes its arguments to the marker, one to a line,
  // replacing those of an earlier run, and then prints a credential that kubectl accepts, so that
  // kubectl goes on to connect.
  writeText(
      dir.file("kube/plugin"),
      "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + marker +
          "\"\necho '{\"apiVersion\":\"client.authentication.k8s.io/v1beta1\",\"kind\":\"ExecCredential\","
          "\"status\":{\"token\":\"t\"}}'\n");
  // Without the execute permission kubectl could not start the script and the marker would not
  // appear.
  std::filesystem::permissions(dir.file("kube/plugin"), std::filesystem::perms::owner_all);
  RefusingPort port;

  OIDCOutConfig config = oidcConfig(dir.file("kube/plugin"));
  // The file is named explicitly here, as this test does not change its own process's environment.
  config.KubeConfigPath = path;
  config.ClusterServer = "https://127.0.0.1:" + std::to_string(port.port());
  config.ClusterCACert.clear();  // kubectl would refuse the stand-in certificate before running the plugin
  ASSERT_TRUE(ModifyOIDCKubeConfig(config));
  kubeconfig::PathOptions options;
  options.explicitFile = path;
  {
    auto update = kubeconfig::ConfigUpdate::lock(options);
    ASSERT_TRUE(update);
    // Loading follows locking, so the change is made to content that our other writers cannot
    // replace before the commit.
    auto loaded = update->load();
    ASSERT_TRUE(loaded);
    loaded->put(EntryKind::cluster, "with-ca-file",
                {{"server", "https://ca"}, {"certificate-authority", dir.file("kube/certs/ca.pem")}});
    ASSERT_TRUE(update->commit(*loaded));
  }
  auto written = kubeconfig::KubeconfigFile::read(path);
  ASSERT_TRUE(written);
  // The absolute path given above has become relative to the kubeconfig's folder:
  // kube/certs/ca.pem beside kube/config is "certs/ca.pem".
  EXPECT_EQ(written->entry(EntryKind::cluster, "with-ca-file")->at("certificate-authority"), "certs/ca.pem");

  // kubectl reads the CA file through the relative path...
  auto flat = kubectl(dir, path, {"config", "view", "--flatten", "-o", "json"});
  ASSERT_EQ(flat.exitStatus, 0) << flat.err;
  // Flattening replaces the file reference by the file's content, so the right data shows that
  // kubectl resolved the path to the right file.
  EXPECT_EQ(
      namedItem(json::parse(flat.out)["clusters"], "with-ca-file", "cluster")["certificate-authority-data"],
      base64::encode("CA BYTES"));
  // The machine's dispatcher build runs the current context's exec command for
  // `config view` as well, from the test's working directory; upstream kubectl
  // does not. Only the run for the request below counts.
  std::filesystem::remove(marker);
  // ...and runs the exec command beside the kubeconfig, from any working directory,
  // with exactly the arguments we wrote (kubectl fetches credentials for https
  // servers only, before it connects; the connection is then refused).
  orvane::testing::ProcessOptions elsewhere;
  elsewhere.environment = orvane::testing::environmentWith({{"HOME", dir.path()}, {"KUBECONFIG", path}});
  // From the root directory a relative command is found only if kubectl resolves it against the
  // kubeconfig's folder.
  elsewhere.workingDirectory = "/";
  auto get = orvane::testing::runProcess(GetParam().path, {"get", "--raw", "/version"}, elsewhere);
  ASSERT_TRUE(get);
  // The request itself has to fail, as nothing listens on the port. What counts is the marker the
  // plugin left before that.
  EXPECT_NE(get->exitStatus, 0);
  // Built the way the script prints: the arguments "a" and "b c" give "a" and "b c" on two lines,
  // so an argument split at its space would show.
  std::string wantArgs;
  for (const auto& argument : createArguments(config)) wantArgs += argument + "\n";
  EXPECT_EQ(readText(marker), wantArgs) << get->err;
}

TEST_P(KubeconfigWithKubectl, EditsOfEitherSideSurviveTheOther) {
  TempDir dir;
  const std::string path = dir.file(".kube/config");
  // kubectl writes first, so our code then has to take over a file it did not create.
  ASSERT_EQ(kubectl(dir, path, {"config", "set-credentials", "from-kubectl", "--token=k1"}).exitStatus, 0);
  ASSERT_EQ(
      kubectl(dir, path, {"config", "set-context", "kctx", "--cluster=kc", "--user=from-kubectl"}).exitStatus,
      0);

  LDAPUserCreds ours;
  ours.KubeConfigPath = path;
  ours.User = "from-us";
  ours.ClusterName = "ours";
  ours.ClusterServer = "https://ours";
  ours.BearerToken = "o1";
  ASSERT_TRUE(ModifyLDAPKubeConfig(ours));
  // Adds a field to the user kubectl made earlier. The token k1 is still expected beside it, which
  // holds only if our write in between kept the entry.
  ASSERT_EQ(kubectl(dir, path, {"config", "set-credentials", "from-kubectl", "--client-key=/abs/key.pem"})
                .exitStatus,
            0);
  // Now kubectl changes an entry of ours: the server we wrote has to stay when the new field is
  // added.
  ASSERT_EQ(kubectl(dir, path, {"config", "set-cluster", "ours", "--tls-server-name=name"}).exitStatus, 0);

  auto view = kubectl(dir, path, {"config", "view", "--raw", "-o", "json"});
  ASSERT_EQ(view.exitStatus, 0) << view.err;
  const json config = json::parse(view.out);
  EXPECT_EQ(namedItem(config["users"], "from-kubectl", "user"),
            (json{{"token", "k1"}, {"client-key", "/abs/key.pem"}}));
  EXPECT_EQ(namedItem(config["users"], "from-us", "user"), (json{{"token", "o1"}}));
  EXPECT_EQ(namedItem(config["contexts"], "kctx", "context"),
            (json{{"cluster", "kc"}, {"user", "from-kubectl"}}));
  EXPECT_EQ(namedItem(config["clusters"], "ours", "cluster"),
            (json{{"server", "https://ours"}, {"tls-server-name", "name"}}));
  // Set by our write. The kubectl edits after it change entries and leave the current context
  // alone.
  EXPECT_EQ(config["current-context"], "ours-from-us");
}

// A kubectl with a problem is still in the list and gets its tests, so it shows up as a failure in
// SetUp instead of being passed over.
INSTANTIATE_TEST_SUITE_P(Kubectl, KubeconfigWithKubectl,
                         ::testing::ValuesIn(orvane::testing::kubectlBinaries()),
                         orvane::testing::kubectlTestName);

}  // namespace
}  // namespace orvane::credentials
