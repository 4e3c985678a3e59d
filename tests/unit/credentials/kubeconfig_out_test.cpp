/*
 * Checks how the results of a sign-in become kubeconfig entries. The functions for OIDC, LDAP and
 * AWS validate their settings, build a user entry and write it together with a cluster and a
 * context, unless UserEntryOnly limits the write to the user. The OIDC tests start from
 * execConfig, change a few fields and, where a write is expected to succeed, look at what is on
 * disk afterwards. The default kubeconfig path and the command name depend on environment
 * variables, which the tests of those cases pin with ScopedEnvironment.
 */
#include "credentials/kubeconfig_out.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "credentials/exec_command.hpp"
#include "kubeconfig/kubeconfig_file.hpp"
#include "support/scoped_environment.hpp"
#include "unit/kubeconfig/test_files.hpp"

namespace orvane::credentials {
namespace {

using kubeconfig::EntryKind;
using kubeconfig::KubeconfigFile;
using kubeconfig::testing::exists;
using kubeconfig::testing::readText;
using kubeconfig::testing::TempDir;
using kubeconfig::testing::writeText;
using nlohmann::json;

// A configuration that passes validation in the exec form, which EnableAccessToken selects. Tests
// break or vary single fields of it, so a new required field has to be filled in here too.
OIDCOutConfig execConfig(const std::string& kubeconfigPath) {
  OIDCOutConfig config;
  config.KubeConfigPath = kubeconfigPath;
  config.User = "alice";
  config.ClusterName = "prod";
  config.ClusterServer = "https://prod.example:6443";
  config.ClusterCACert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  config.CommandName = "/opt/bin/kubectl-orvane";
  config.ClientID = "client";
  config.ClientSecret = "secret";
  config.IssuerURL = "https://issuer.example";
  config.RawIDToken = "id.token.sig";
  config.OAuth2Token = OAuth2Token{"access", "refresh", std::nullopt, json::object()};
  config.EnableAccessToken = true;
  return config;
}

// An unreadable file or a missing entry gives a null JSON value, so the caller's comparison fails
// with a readable difference instead of a null pointer being followed. EXPECT is used since ASSERT
// works only in functions returning void.
json userEntry(const std::string& path, const std::string& name) {
  auto file = KubeconfigFile::read(path);
  EXPECT_TRUE(file) << file.error().message();
  const json* entry = file ? file->entry(EntryKind::user, name) : nullptr;
  return entry != nullptr ? *entry : json();
}

TEST(ModifyOIDCKubeConfig, WritesUserClusterAndCurrentContext) {
  TempDir dir;
  const std::string path = dir.file("new/config");  // a missing explicit file is created
  ASSERT_TRUE(ModifyOIDCKubeConfig(execConfig(path)));
  auto file = KubeconfigFile::read(path);
  ASSERT_TRUE(file) << file.error().message();
  // The CA certificate is given as PEM text and stored as the base64 of that whole text, including
  // its line breaks.
  EXPECT_EQ(*file->entry(EntryKind::cluster, "prod"),
            (json{{"server", "https://prod.example:6443"},
                  {"certificate-authority-data",
                   "LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tCk1JSUIKLS0tLS1FTkQgQ0VSVElGSUNBVEUtLS0tLQo="}}));
  // The context is named after the cluster and the user, joined by a hyphen, and the write makes
  // it the current one.
  EXPECT_EQ(*file->entry(EntryKind::context, "prod-alice"), (json{{"cluster", "prod"}, {"user", "alice"}}));
  EXPECT_EQ(file->currentContext(), "prod-alice");
  EXPECT_NE(file->entry(EntryKind::user, "alice"), nullptr);
}

TEST(ModifyOIDCKubeConfig, UserEntryForms) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  struct Case {
    const char* name;
    std::function<void(OIDCOutConfig&)> change;
    std::map<std::string, std::optional<std::string>> environment;
    json want;  // the user entry; "PATH" in an argument stands for the kubeconfig path
  };
  const std::string kPath = "PATH";
  // The exec entry kubectl runs, with the four secrets of execConfig in
  // variables.
  const auto execEntry = [](const std::string& command, const json& args) {
    return json{{"exec",
                 {{"apiVersion", "client.authentication.k8s.io/v1beta1"},
                  {"command", command},
                  {"args", args},
                  {"env",
                   {{{"name", "ORVANE_ID_TOKEN"}, {"value", "id.token.sig"}},
                    {{"name", "ORVANE_REFRESH_TOKEN"}, {"value", "refresh"}},
                    {{"name", "ORVANE_ACCESS_TOKEN"}, {"value", "access"}},
                    {{"name", "ORVANE_CLIENT_SECRET"}, {"value", "secret"}}}},
                  {"interactiveMode", "IfAvailable"},
                  {"provideClusterInfo", false}}}};
  };
  // The legacy entry: the four keys execConfig always gives, and `extra`.
  const auto legacyEntry = [](const json& extra) {
    json config = {{"idp-issuer-url", "https://issuer.example"},
                   {"client-id", "client"},
                   {"refresh-token", "refresh"},
                   {"id-token", "id.token.sig"}};
    // Keys of `extra` are added to the four, and the comparison is exact, so an optional key
    // written without a value would fail the test.
    config.update(extra);
    return json{{"auth-provider", {{"name", "oidc"}, {"config", config}}}};
  };
  const std::vector<Case> cases = {
      {"exec form with the default kubeconfig: five arguments, the secrets in variables",
       [](OIDCOutConfig& c) { c.KubeConfigPath.clear(); },
       {},
       execEntry("/opt/bin/kubectl-orvane",
                 json::array({"token", "--type=oidc", "--client-id=client",
                              "--idp-issuer-url=https://issuer.example", "--user=alice"}))},
      {"exec form with every optional argument, expiry in whole seconds",
       [](OIDCOutConfig& c) {
         c.IDPCACert = "Y2E=";
         // The time lies 750 ms past a whole second. The flag carries whole seconds, so
         // 1700000000750 ms must come out as 1700000000 with the fraction dropped.
         c.OAuth2Token->Expiry = system_clock::time_point(milliseconds(1700000000750));
         c.CommandArgs = {"orvane", "auth"};
       },
       {},
       execEntry(
           "/opt/bin/kubectl-orvane",
           json::array({"orvane", "auth", "token", "--type=oidc", "--client-id=client",
                        "--idp-issuer-url=https://issuer.example", "--user=alice", "--kubeconfig-path=PATH",
                        "--idp-certificate-authority-data=Y2E=", "--access-token-expiry=1700000000"}))},
      {"legacy form holds exactly the four keys",
       [](OIDCOutConfig& c) {
         // Without the access token the legacy form is written. An empty client secret is allowed
         // there, and its key is then left out rather than written empty.
         c.EnableAccessToken = false;
         c.ClientSecret.clear();
         c.OAuth2Token->AccessToken.clear();
       },
       {},
       legacyEntry(json::object())},
      {"legacy form with secret and IDP CA",
       [](OIDCOutConfig& c) {
         c.EnableAccessToken = false;
         c.IDPCACert = "Y2E=";
       },
       {},
       legacyEntry({{"client-secret", "secret"}, {"idp-certificate-authority-data", "Y2E="}})},
      {"hosted by keldor, even with an empty variable",
       [](OIDCOutConfig& c) {
         // These calls read KELDOR_AUTH_PLUGIN when the change runs, which is why the environment
         // is set up before it. The variable counts by being present; its empty value makes no
         // difference.
         c.CommandName = *GetExecutablePath();
         c.CommandArgs = GetCommandArgs();
         c.KubeConfigPath.clear();
       },
       {{"KELDOR_AUTH_PLUGIN", ""}},
       execEntry("keldor", json::array({"orvane", "auth", "token", "--type=oidc", "--client-id=client",
                                        "--idp-issuer-url=https://issuer.example", "--user=alice"}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("config");
    auto environment = c.environment;
    // Cases that clear KubeConfigPath fall back to the default kubeconfig. Pointing KUBECONFIG at
    // the temporary file keeps them away from the real one of whoever runs the tests.
    environment["KUBECONFIG"] = path;
    // This must come before `c.change`, since the change of the keldor case already reads the
    // environment.
    orvane::testing::ScopedEnvironment scoped(environment);
    OIDCOutConfig config = execConfig(path);
    c.change(config);
    auto written = ModifyOIDCKubeConfig(config);
    ASSERT_TRUE(written) << written.error().message();
    std::string want = c.want.dump();
    // The search goes on behind the inserted path. Starting again at `at` would never end if the
    // temporary path itself contained the text PATH.
    for (auto at = want.find(kPath); at != std::string::npos; at = want.find(kPath, at + path.size())) {
      want.replace(at, kPath.size(), path);
    }
    // Parsing the text again compares values, so the layout of the file and the order of its keys
    // do not matter.
    EXPECT_EQ(userEntry(path, "alice"), json::parse(want));
  }
}

// kubectl runs the token command from its own working directory: a relative
// kubeconfig would name another file there, and the refreshed tokens would be
// written to it instead of the entry's file.
TEST(CreateArguments, RelativeKubeconfigPathIsWrittenAbsolute) {
  OIDCOutConfig config = execConfig("relative/kubeconfig");
  const auto args = createArguments(config);
  const std::string want =
      "--kubeconfig-path=" + (std::filesystem::current_path() / "relative/kubeconfig").string();
  EXPECT_NE(std::find(args.begin(), args.end(), want), args.end()) << ::testing::PrintToString(args);
}

TEST(ValidateOutConfig, FirstMissingFieldWinsAndNothingIsRead) {
  struct Case {
    std::function<void(OIDCOutConfig&)> change;
    const char* want;  // "" when valid
  };
  // The first case lacks two fields and must report IssuerURL, which fixes the order of the
  // checks. The others lack one field each, except the last.
  const std::vector<Case> cases = {
      {[](OIDCOutConfig& c) { c.IssuerURL.clear(), c.ClientID.clear(); },
       "missing 'IssuerURL' field in out config"},
      {[](OIDCOutConfig& c) { c.ClientID.clear(); }, "missing 'ClientID' field in out config"},
      {[](OIDCOutConfig& c) { c.RawIDToken.clear(); }, "missing 'RawIDToken' field in out config"},
      {[](OIDCOutConfig& c) { c.OAuth2Token.reset(); }, "missing 'OAuth2Token' field in out config"},
      {[](OIDCOutConfig& c) { c.OAuth2Token->RefreshToken.clear(); },
       "missing 'RefreshToken' field in 'OAuth2Token' in out config"},
      {[](OIDCOutConfig& c) { c.OAuth2Token->AccessToken.clear(); },
       "missing 'AccessToken' field in 'OAuth2Token' in out config"},
      {[](OIDCOutConfig& c) { c.CommandName.clear(); }, "missing 'CommandName' field in out config"},
      {[](OIDCOutConfig& c) { c.ClientSecret.clear(); }, "missing 'ClientSecret' field in out config"},
      {[](OIDCOutConfig& c) {
         // The client secret, the command name and the access token are required by the exec form
         // alone. With EnableAccessToken off all three may be empty.
         c.EnableAccessToken = false;
         c.ClientSecret.clear();
         c.CommandName.clear();
         c.OAuth2Token->AccessToken.clear();
       },
       ""},
  };
  TempDir dir;
  const std::string broken = dir.file("broken");
  // The mapping is left open, so loading this file fails. An error about a field therefore shows
  // that validation ran before the file was read, while the valid configuration gets as far as the
  // load error.
  writeText(broken, "users: {\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    OIDCOutConfig config = execConfig(broken);
    c.change(config);
    auto valid = ValidateOutConfig(config);
    EXPECT_EQ(valid ? std::string() : valid.error().message(), c.want);
    auto modified = ModifyOIDCKubeConfig(config);
    ASSERT_FALSE(modified);
    if (*c.want != '\0') {
      EXPECT_EQ(modified.error().message(),
                std::string("invalid OIDCOutConfig when creating kubeconfig: ") + c.want);
    } else {
      // Only the beginning is compared, as the rest of the message gives details of the load
      // failure.
      EXPECT_TRUE(modified.error().message().starts_with(
          "unable to create kubeconfig: unable to get starting configuration: error loading config file"))
          << modified.error().message();
    }
  }
}

TEST(ModifyLDAPAndAWSKubeConfig, UserEntriesAndErrors) {
  TempDir dir;
  const std::string path = dir.file("config");
  LDAPUserCreds ldap;
  ldap.KubeConfigPath = path;
  ldap.User = "bob";
  ldap.ClusterName = "dev";
  ldap.ClusterServer = "https://dev";
  ldap.BearerToken = "bearer";
  ASSERT_TRUE(ModifyLDAPKubeConfig(ldap));
  EXPECT_EQ(userEntry(path, "bob"), (json{{"token", "bearer"}}));

  AWSConfig aws;
  aws.KubeConfigPath = path;
  aws.User = "carol";
  aws.ClusterName = "eks";
  aws.ClusterServer = "https://eks";
  aws.Region = "eu-west-1";
  aws.CommandName = "keldor";
  aws.CommandArgs = {"orvane", "auth"};
  ASSERT_TRUE(ModifyAWSKubeConfig(aws));
  // The host's own arguments come first, so that keldor finds its way to the token command behind
  // them.
  EXPECT_EQ(userEntry(path, "carol")["exec"]["args"],
            (json{"orvane", "auth", "token", "--cluster=eks", "--aws-sts-region=eu-west-1", "--type=aws"}));
  EXPECT_EQ(userEntry(path, "carol")["exec"]["command"], "keldor");
  auto file = KubeconfigFile::read(path);
  ASSERT_TRUE(file);
  // Both writes went to the same file. The second moves the current context to its own user and
  // must leave bob's context in place.
  EXPECT_EQ(file->currentContext(), "eks-carol");
  EXPECT_NE(file->entry(EntryKind::context, "dev-bob"), nullptr);

  // Taken before the refused writes, so the final comparison shows that a failed validation leaves
  // the file unchanged to the byte.
  const std::string before = readText(path);
  ldap.BearerToken.clear();
  auto ldapError = ModifyLDAPKubeConfig(ldap);
  ASSERT_FALSE(ldapError);
  EXPECT_EQ(ldapError.error().message(),
            "invalid LDAP credentials when editing kubeconfig: bearer token not present");
  // The wrapping text must not swallow the original error, which stays reachable as the cause.
  ASSERT_NE(ldapError.error().cause(), nullptr);
  EXPECT_EQ(ldapError.error().cause()->message(), "bearer token not present");
  aws.CommandName.clear();
  auto awsError = ModifyAWSKubeConfig(aws);
  ASSERT_FALSE(awsError);
  EXPECT_EQ(awsError.error().message(),
            "invalid AWS configuration when editing kubeconfig: command name not present");
  EXPECT_EQ(readText(path), before);
}

TEST(ModifyKubeConfig, UserEntryOnlyReplacesTheUserAsAWholeAndNothingElse) {
  TempDir dir;
  const std::string path = dir.file("config");
  // The extra setting, the namespace and the client certificate are markers: whether each survives
  // tells a replaced entry from a merged or untouched one.
  writeText(path, R"(current-context: keep
clusters:
- name: prod
  cluster: {server: https://old, x-setting: 1}
contexts:
- name: prod-alice
  context: {cluster: prod, user: alice, namespace: ns}
users:
- name: alice
  user: {client-certificate-data: Y2VydA==, client-key-data: a2V5}
)");
  OIDCOutConfig config = execConfig(path);
  config.UserEntryOnly = true;
  ASSERT_TRUE(ModifyOIDCKubeConfig(config));
  auto file = KubeconfigFile::read(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->currentContext(), "keep");
  EXPECT_EQ(*file->entry(EntryKind::cluster, "prod"), (json{{"server", "https://old"}, {"x-setting", 1}}));
  EXPECT_EQ(file->entry(EntryKind::context, "prod-alice")->at("namespace"), "ns");
  const json user = *file->entry(EntryKind::user, "alice");
  // One key means the client certificate is gone. Merging would leave it beside the exec entry,
  // and the user would hold two kinds of credentials at once.
  EXPECT_EQ(user.size(), 1u) << user.dump();
  EXPECT_TRUE(user.contains("exec"));

  // Without UserEntryOnly the cluster is replaced as a whole too.
  config.UserEntryOnly = false;
  ASSERT_TRUE(ModifyOIDCKubeConfig(config));
  file = KubeconfigFile::read(path);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->entry(EntryKind::cluster, "prod")->contains("x-setting"));
  EXPECT_FALSE(file->entry(EntryKind::context, "prod-alice")->contains("namespace"));
  EXPECT_EQ(file->currentContext(), "prod-alice");
  // The write must not leave a lock file beside the kubeconfig.
  EXPECT_FALSE(exists(path + ".lock"));
}

TEST(ModifyKubeConfig, MissingEntryAndUnreadableFile) {
  TempDir dir;
  KubeConfigInfo info;
  info.KubeConfigPath = dir.file("config");
  // Without a user entry there is nothing to write, so the call must fail before it creates the
  // file.
  auto missing = modifyKubeConfig(info, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "user config (auth info) undefined");
  EXPECT_FALSE(exists(info.KubeConfigPath));

  // This is valid YAML of the wrong shape. The error names the file and says what was found, and
  // the existing content is not taken for an empty configuration.
  writeText(info.KubeConfigPath, "- not a mapping\n");
  auto broken = modifyKubeConfig(info, kubeconfig::tokenAuthInfo("t"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "unable to get starting configuration: error loading config file \"" +
                                          info.KubeConfigPath +
                                          "\": the document is a list where a mapping belongs");

  // Nobody may create files in sysfs: the failure tells the user what to do.
  info.KubeConfigPath = "/sys/orvane-no-such-dir/config";
  auto denied = modifyKubeConfig(info, kubeconfig::tokenAuthInfo("t"));
  ASSERT_FALSE(denied);
  EXPECT_TRUE(
      denied.error().message().starts_with("unable to modify config: mkdir /sys/orvane-no-such-dir: "))
      << denied.error().message();
  EXPECT_NE(denied.error().hint().find("--kubeconfig FILE"), std::string::npos) << denied.error().hint();
}

TEST(GetExecutablePath, ThisProgramOrKeldor) {
  {
    // The variable is removed explicitly, as the tests may themselves run in an environment that
    // sets it. The inner block ends this scope before the next one sets the variable.
    orvane::testing::ScopedEnvironment unset({{"KELDOR_AUTH_PLUGIN", std::nullopt}});
    auto path = GetExecutablePath();
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_TRUE(path->starts_with("/")) << *path;
    // The path is that of the running test program, so this line depends on the name the build
    // gives it.
    EXPECT_TRUE(path->ends_with("/credentials_tests")) << *path;
    EXPECT_TRUE(GetCommandArgs().empty());
  }
  orvane::testing::ScopedEnvironment set({{"KELDOR_AUTH_PLUGIN", std::optional<std::string>("1")}});
  EXPECT_EQ(GetExecutablePath().value_or(""), "keldor");
  EXPECT_EQ(GetCommandArgs(), (std::vector<std::string>{"orvane", "auth"}));
}

// An ID token too large for kubectl to pass to the token command is refused
// before anything is written: the entry would otherwise break every later
// kubectl call for that user.
TEST(ModifyOIDCKubeConfig, RefusesIDTokensKubectlCannotPass) {
  TempDir dir;
  // 128 KiB per argument or variable, less the NUL and "ORVANE_ID_TOKEN=".
  const std::size_t largest = 128 * 1024 - 1 - 16;
  // The limit is 131072 - 1 - 16 = 131055 bytes and is inclusive: 131056 is refused, 131055 is
  // written. Each size gets its own file, so the check for existence is not disturbed by an
  // earlier round.
  for (const std::size_t size : {largest + 1, std::size_t{2 * 1024 * 1024}, largest}) {
    SCOPED_TRACE(size);
    const std::string path = dir.file("config-" + std::to_string(size));
    OIDCOutConfig config = execConfig(path);
    // The three leading characters count towards the size, hence the subtraction.
    config.RawIDToken = "eyJ" + std::string(size - 3, 'x');
    const auto written = ModifyOIDCKubeConfig(config);
    EXPECT_EQ(exists(path), size == largest);
    if (size == largest) {
      EXPECT_TRUE(written.has_value()) << written.error().message();
      continue;
    }
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(
        written.error().message(),
        "invalid OIDCOutConfig when creating kubeconfig: the ID token of " + std::to_string(size) +
            " bytes is larger than the " + std::to_string(largest) +
            " bytes kubectl can pass to the token command; ask the identity provider's administrators to "
            "put fewer claims into it");
  }
}

}  // namespace
}  // namespace orvane::credentials
