// The login command through the built program: option checks, the cluster
// listing, the AWS login end to end, the login configuration fetched over
// HTTPS and the completion of cluster names. Every run gets a temporary HOME
// and KUBECONFIG, a bare PATH and an AWS environment that cannot reach any
// credential source.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

// Drives login through the built program and checks exit status, output and the kubeconfig that is
// or is not written. SetUp stores the configuration below as login.yaml, and run starts the
// program in that directory with an isolated environment, so tests can name the file by full or
// relative path. Most tests are tables of cases run one after another in the same directory, which
// matters where a case leaves a kubeconfig behind. The four documents differ on purpose: iam has a
// single method, two has a pair with none preferred, dup uses one method name twice with an
// incomplete second entry, and saml has no usable protocol.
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
  name: two
  server: https://127.0.0.1:7443
  authentication:
  - {name: sso, oidc: {clientID: c, issuerURI: "https://127.0.0.1:1/i", kubectlRedirectURI: "http://localhost:8000/cb"}}
  - {name: iam, aws: {region: us-east-2}}
---
apiVersion: authentication.vexa.io/v2alpha1
kind: ClientConfig
spec:
  name: dup
  server: https://127.0.0.1:8443
  preferredAuthentication: m
  authentication:
  - {name: m, aws: {region: eu-west-1}}
  - {name: m, oidc: {clientID: c}}
---
apiVersion: authentication.vexa.io/v2alpha1
kind: ClientConfig
spec:
  name: saml
  server: https://127.0.0.1:9443
  authentication:
  - {name: s, saml: {idpEntityID: x}}
)";

// Ends inside the third entry, right after "OIDC: ", so the detailed reason is left open and the
// text can only be compared as a prefix. The fourth entry is searched for separately. Entry 2 is
// invalid because two methods are given without a preferred one; entry 3 because the second method
// m lacks most of its OIDC fields.
const std::string kListing =
    "Clusters:\n"
    "1. Cluster: iam ServerIP: https://127.0.0.1:6443\n"
    "2. Invalid Cluster Configuration: missing 'Spec.PreferredAuthentication' field in ClientConfig or the "
    "preferred authentication method was not passed as a command line flag\n"
    "3. Invalid Cluster Configuration: auth method 1 in ClientConfig was not valid for OIDC: ";

// Holds the paths and the program that the tests share. The default login configuration is only a
// path here: SetUp creates the home directory but not that file, so a test that relies on the
// default writes it first. The kubeconfig does not exist at the start either, which lets tests
// prove that nothing was written by checking that the file is absent.
class LoginCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = testing::builtProgram();
    ASSERT_FALSE(program_.empty());
    fs::create_directories(home());
    loginConfig_ = write(dir_ / "login.yaml", kLoginConfig);
  }

  fs::path home() const { return dir_ / "home"; }
  std::string kubeconfig() const { return (dir_ / "kubeconfig").string(); }
  std::string defaultLoginConfig() const {
    return (home() / ".config" / "brovia" / "orvane" / "kubectl-orvane-config.yaml").string();
  }

  // A clean environment: nothing of the test's own environment reaches the
  // program, so no AWS credential or proxy setting can leak in.
  testing::ProcessResult run(const std::vector<std::string>& args,
                             std::optional<std::string> keldor = std::nullopt) {
    // The optional keeps two cases apart: without a value the variable is not set at all, while an
    // empty string sets it to nothing. The AWS login test relies on that difference.
    std::vector<std::string> extra;
    if (keldor) extra.push_back("KELDOR_AUTH_PLUGIN=" + *keldor);
    return testing::runIn(
        dir_, testing::isolatedEnvironment(dir_, home().string(), kubeconfig(), "/usr/bin:/bin", extra),
        program_, args);
  }

  static std::string write(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // program is started to read it.
    std::ofstream(path, std::ios::binary) << contents;
    return path.string();
  }

  // Declared before dir_, whose initializer calls temp_.path(); swapping the two would read an
  // object that is not yet constructed.
  testing::TempDir temp_{"orvane-login"};
  fs::path dir_ = temp_.path();
  std::string program_;
  std::string loginConfig_;
};

TEST_F(LoginCommandTest, WithoutClusterListsTheClustersAndSucceeds) {
  // The default file has the same contents as the named one, so the Source line is what shows
  // which of the two was read.
  write(defaultLoginConfig(), kLoginConfig);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string source;
  };
  const std::vector<Case> cases = {
      {"named file", {"login", "--login-config", loginConfig_}, loginConfig_},
      {"default file", {"login"}, defaultLoginConfig()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run(c.args);
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    const std::string want =
        "Please use the --cluster flag to specify a cluster from the list below:\n\nSource: " + c.source +
        "\n\n" + kListing;
    // Only the beginning is compared, since kListing stops in the middle of an entry.
    EXPECT_EQ(result.out.substr(0, want.size()), want);
    EXPECT_NE(result.out.find(
                  "4. Invalid Cluster Configuration: no specific protocol is specified in auth method 0 "
                  "in the clientconfig\n"),
              std::string::npos)
        << result.out;
    EXPECT_FALSE(fs::exists(kubeconfig()));
  }
}

// Each case must exit with 1, put its message on standard output and leave no kubeconfig behind.
TEST_F(LoginCommandTest, RejectsBadOptionsBeforeLoggingIn) {
  const std::string prefix = "Error: unable to parse login command flags: ";
  const std::string missing = (dir_ / "missing.yaml").string();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string want;  // the whole standard output
  };
  // The texts follow one convention: a want that ends in a newline is the whole output, any other
  // is only its beginning. The default-path case expects the same-file message although no default
  // file exists, so that check cannot depend on reading the file. In the base64 cases the offset
  // counts from 0: "YWxpY2U" has one full group of four and then an incomplete one starting at
  // byte 4, and "c2VjcmV0!" has eight valid characters before the bad one at byte 8.
  const std::vector<Case> cases = {
      {"same file for both",
       {"login", "--cluster", "iam", "--login-config", loginConfig_, "--kubeconfig", loginConfig_},
       prefix + "same file specified for --kubeconfig and --login-config flags\n"},
      {"kubeconfig is the default login configuration",
       {"login", "--cluster", "iam", "--kubeconfig", defaultLoginConfig()},
       prefix + "same file specified for --kubeconfig and --login-config flags\n"},
      {"unknown cluster",
       {"login", "--cluster", "nope", "--login-config", loginConfig_},
       prefix + "invoke the login command without the --cluster flag to see available cluster options: "
                "unable to read "
                "ClientConfig file: unable to find nope cluster in config file\n"},
      {"two methods, none preferred",
       {"login", "--cluster", "two", "--login-config", loginConfig_},
       prefix + "invalid ClientConfig selected: missing 'Spec.PreferredAuthentication' field in ClientConfig "
                "or the "
                "preferred authentication method was not passed as a command line flag\n"},
      {"preferred method that does not exist",
       {"login", "--cluster", "two", "--login-config", loginConfig_, "--preferred-auth", "ghost"},
       prefix + "invalid ClientConfig selected: preferred auth method ghost was not found in configuration "
                "file\n"},
      {"override of a valid preferred method",
       {"login", "--cluster", "iam", "--login-config", loginConfig_, "--preferred-auth", "other"},
       prefix + "invalid ClientConfig selected: preferred auth method other was not found in configuration "
                "file\n"},
      {"second method of the preferred name is invalid",
       {"login", "--cluster", "dup", "--login-config", loginConfig_},
       prefix + "invalid ClientConfig selected: auth method 1 in ClientConfig was not valid for OIDC: "},
      {"only a saml section",
       {"login", "--cluster", "saml", "--login-config", loginConfig_},
       prefix + "invalid ClientConfig selected: no specific protocol is specified in auth method 0 in the "
                "clientconfig\n"},
      {"ldap user name without padding",
       {"login", "--cluster", "iam", "--login-config", loginConfig_, "--ldap-username", "YWxpY2U"},
       prefix + "unable to base64 decode the --ldap-username flag: illegal base64 data at input byte 4\n"},
      {"ldap password not base64",
       {"login", "--cluster", "iam", "--login-config", loginConfig_, "--ldap-username",
        "YWxpY2U=", "--ldap-password", "c2VjcmV0!"},
       prefix + "unable to base64 decode the --ldap-password flag: illegal base64 data at input byte 8\n"},
      {"missing login configuration with a cluster",
       {"login", "--cluster", "iam", "--login-config", missing},
       prefix + "invoke the login command without the --cluster flag to see available cluster options: "
                "unable to read "
                "ClientConfig file: "},
      {"server with a path, refused before anything is fetched",
       {"login", "--server", "127.0.0.1/"},
       "Error: invalid URL: \"127.0.0.1/\". Use HTTPS scheme without path (including '/') or query. error: "
       "<nil>\n"},
      {"positional argument",
       {"login", "extra"},
       "Error: unknown command \"extra\" for \"kubectl-orvane login\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run(c.args);
    EXPECT_EQ(result.exitStatus, 1);
    // An exact comparison also catches extra lines after the message; the prefix form is for
    // messages that go on with a reason not fixed here.
    if (c.want.ends_with("\n")) {
      EXPECT_EQ(result.out, c.want);
    } else {
      EXPECT_EQ(result.out.substr(0, c.want.size()), c.want) << result.out;
    }
    EXPECT_FALSE(fs::exists(kubeconfig()));
  }
}

TEST_F(LoginCommandTest, ValidateChecksTheChoiceAndWritesNothing) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  // The second case shows that the flag alone resolves the choice: the cluster two is refused
  // without it. An empty LDAP password is accepted as well.
  const std::vector<Case> cases = {
      {"single method is the preferred one", {"--cluster", "iam"}},
      {"preferred-auth picks the second method", {"--cluster", "two", "--preferred-auth", "iam"}},
      // "./login.yaml" and "login.yaml" are different texts: not the same-file case.
      {"paths equal only after cleaning", {"--cluster", "iam", "--kubeconfig", "./login.yaml"}},
      {"padded base64 ldap flags",
       {"--cluster", "iam", "--ldap-username", "YWxpY2U=", "--ldap-password", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The relative name works because run starts the program in dir_, where SetUp wrote the file.
    // It is also what gives the "./login.yaml" case a different spelling of the same path.
    std::vector<std::string> args = {"login", "--validate", "--login-config", "login.yaml"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = run(args);
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    EXPECT_EQ(result.out, "Validated command input flags.\n");
    EXPECT_FALSE(fs::exists(kubeconfig()));
  }
}

// The AWS login needs no AWS credential: it writes an exec entry that makes
// kubectl run the token command later.
TEST_F(LoginCommandTest, AwsLoginWritesTheExecEntry) {
  // The exec entry is expected to hold the resolved path of the program, so symbolic links are
  // followed before comparing.
  const std::string self = fs::canonical(program_).string();
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::optional<std::string> keldor;
    std::string user;
    std::string region;
    std::string wantCommand;
    std::vector<std::string> wantLeading;
  };
  // A KELDOR_AUTH_PLUGIN that is set, even to an empty string, switches the command to keldor with
  // "orvane" and "auth" in front of the arguments. Without it the program names itself and there
  // are no leading arguments. The last case picks the second method of two, hence us-east-2.
  const std::vector<Case> cases = {
      {"own executable",
       {"--cluster", "iam"},
       std::nullopt,
       "iam-orvane-default-user",
       "eu-west-1",
       self,
       {}},
      {"keldor host",
       {"--cluster", "iam", "--user", "bob"},
       "1",
       "bob",
       "eu-west-1",
       "keldor",
       {"orvane", "auth"}},
      {"keldor variable empty",
       {"--cluster", "iam"},
       "",
       "iam-orvane-default-user",
       "eu-west-1",
       "keldor",
       {"orvane", "auth"}},
      {"preferred-auth runs the overriding method",
       {"--cluster", "two", "--preferred-auth", "iam"},
       std::nullopt,
       "two-orvane-default-user",
       "us-east-2",
       self,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Removes what the case before wrote. Otherwise its user, such as bob, could remain and the
    // check for exactly one user would fail. On the first pass there is no file, which is not an
    // error.
    fs::remove(kubeconfig(), ignored);
    std::vector<std::string> args = {"login", "--login-config", loginConfig_};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto result = run(args, c.keldor);
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Successfully generated kubeconfig for AWS"), std::string::npos) << result.err;

    const YAML::Node written = YAML::LoadFile(kubeconfig());
    // Takes the value after --cluster, so the flags of every case must begin with that pair.
    const std::string cluster = c.flags[1];
    // The context name joins cluster and user: "iam" and "bob" give "iam-bob".
    EXPECT_EQ(written["current-context"].as<std::string>(), cluster + "-" + c.user);
    // Fatal, because the lines below index the first user.
    ASSERT_EQ(written["users"].size(), 1u);
    EXPECT_EQ(written["users"][0]["name"].as<std::string>(), c.user);
    const YAML::Node exec = written["users"][0]["user"]["exec"];
    EXPECT_EQ(exec["command"].as<std::string>(), c.wantCommand);
    std::vector<std::string> wantArgs = c.wantLeading;
    // The order counts, as the vectors are compared element by element. For the keldor host case
    // the full list is orvane, auth, token, --cluster=iam, --aws-sts-region=eu-west-1, --type=aws.
    wantArgs.insert(wantArgs.end(),
                    {"token", "--cluster=" + cluster, "--aws-sts-region=" + c.region, "--type=aws"});
    EXPECT_EQ(exec["args"].as<std::vector<std::string>>(), wantArgs);
  }
}

// The login configuration is served over HTTPS by a server whose CA only the
// --login-config-cert file names.
TEST_F(LoginCommandTest, LoginConfigUrlTrustedThroughTheCertFlag) {
  testing::TestCertificateAuthority authority;
  // The certificate covers the address in the URL, so the cases differ only in which authority the
  // program is told to trust.
  testing::HttpsTestServer server(authority.issue({"127.0.0.1"}));
  server.routes().Get("/login.yaml", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kLoginConfig, "application/yaml");
  });
  server.start();
  const std::string url = server.url("/login.yaml");
  const std::string caFile = write(dir_ / "ca.pem", authority.certPem());
  // An authority of its own with a well-formed certificate: the file loads, but it did not sign
  // the server's certificate.
  const std::string otherCa =
      write(dir_ / "other-ca.pem", testing::TestCertificateAuthority("other").certPem());

  struct Case {
    std::string name;
    std::vector<std::string> extra;
    int wantStatus;
    std::string want;  // the whole output, or its beginning when it does not end in a newline
  };
  // The last two cases separate a certificate file that cannot be read from one that can be read
  // but holds no certificate; the login configuration, being plain YAML, serves as the latter.
  // Both fail with a message of their own, not with the one for a configuration that could not be
  // fetched.
  const std::vector<Case> cases = {
      {"trusted through the flag", {"--login-config-cert", caFile}, 0, "Validated command input flags.\n"},
      {"not trusted without the flag",
       {},
       1,
       "Error: unable to parse login command flags: invoke the login command without the --cluster flag to "
       "see "
       "available cluster options: unable to read ClientConfig file: "},
      {"another CA is no help",
       {"--login-config-cert", otherCa},
       1,
       "Error: unable to parse login command flags: invoke the login command without the --cluster flag to "
       "see "
       "available cluster options: unable to read ClientConfig file: "},
      {"unreadable cert file",
       {"--login-config-cert", (dir_ / "nope.pem").string()},
       1,
       "Error: unable to read login-config URL CA certificate file: "},
      {"cert file without a certificate",
       {"--login-config-cert", loginConfig_},
       1,
       "Error: unable to set up login-config URL CA certificate: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With --validate a trusted fetch ends in one fixed line and no login follows. The cluster iam
    // has a single method, so nothing but the fetch can make a case fail.
    std::vector<std::string> args = {"login", "--validate", "--cluster", "iam", "--login-config", url};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto result = run(args);
    EXPECT_EQ(result.exitStatus, c.wantStatus) << result.out;
    if (c.want.ends_with("\n")) {
      EXPECT_EQ(result.out, c.want);
    } else {
      EXPECT_EQ(result.out.substr(0, c.want.size()), c.want) << result.out;
    }
  }
}

TEST_F(LoginCommandTest, HelpShowsOnlyThePublicFlags) {
  auto result = run({"login", "--help"});
  EXPECT_EQ(result.exitStatus, 0);
  // Flags that take a value are searched with their type word, so "--login-config string" cannot
  // be satisfied by the line of --login-config-cert. The dry-run flag has no type word, and the
  // trailing space marks its end.
  for (const std::string shown : {"--cluster string", "--user string", "--login-config string",
                                  "--login-config-cert string", "--kubeconfig string", "--server string",
                                  "--dry-run ", "--ldap-username string", "--ldap-password string"}) {
    EXPECT_NE(result.out.find(shown), std::string::npos) << shown;
  }
  // Hidden does not mean refused: other tests here pass --validate and --preferred-auth and expect
  // them to work.
  for (const std::string hidden : {"--validate", "--insecure-skip-tls-verify", "--preferred-auth"}) {
    EXPECT_EQ(result.out.find(hidden), std::string::npos) << hidden;
  }
}

TEST_F(LoginCommandTest, CompletesClusterNamesFromTheLoginConfiguration) {
  // Present for all the cases, so they also show that a named file replaces the default:
  // home-cluster must not appear next to its names, nor when the named file is missing.
  write(defaultLoginConfig(),
        "apiVersion: authentication.vexa.io/v2alpha1\nkind: ClientConfig\n"
        "spec: {name: home-cluster, server: https://h:6443}\n");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string want;
  };
  // Names are offered without judging the configuration: dup and saml are completed although a
  // login to them is rejected, and home-cluster has no authentication method at all. The ":4" line
  // closes the output even when there are no names, and a missing file still exits with 0 so that
  // completion stays quiet.
  const std::vector<Case> cases = {
      {"every cluster of the named file",
       {"__completeNoDesc", "login", "--login-config", loginConfig_, "--cluster", ""},
       "iam\ntwo\ndup\nsaml\n:4\n"},
      {"narrowed by the typed prefix",
       {"__completeNoDesc", "login", "--login-config=" + loginConfig_, "--cluster", "t"},
       "two\n:4\n"},
      {"the default file without --login-config",
       {"__completeNoDesc", "login", "--cluster", ""},
       "home-cluster\n:4\n"},
      {"every cluster of a centralized configuration",
       {"__completeNoDesc", "login", "--login-config",
        write(dir_ / "central.yaml",
              "configVersion: v1\nkind: CentralizedLoginConfig\nspec:\n  qenLoginURI: https://127.0.0.1:1\n"
              "  cluster:\n  - {name: east, server: 'https://e:443'}\n  - {name: west, server: "
              "'https://w:443'}\n"),
        "--cluster", ""},
       "east\nwest\n:4\n"},
      {"nothing for a missing file",
       {"__completeNoDesc", "login", "--login-config", (dir_ / "missing.yaml").string(), "--cluster", ""},
       ":4\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run(c.args);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, c.want);
  }
}

}  // namespace
}  // namespace orvane
