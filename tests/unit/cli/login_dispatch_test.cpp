// The ClientConfig login dispatch: which flow runs for the preferred methods
// and what each is given. The flows are recording fakes; the Azure AD issuer
// comes from a discovery server on loopback.
#include "cli/login_dispatch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "auth/azuread/azuread_issuer.hpp"
#include "cli/login.hpp"
#include "cli/login_options.hpp"
#include "platform/base64.hpp"
#include "support/https_test_server.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_dir.hpp"
#include "support/test_environment.hpp"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;

// document() stores this text base64 encoded, while the flow tests compare ClusterCACert with the
// plain text, so they pass only if the dispatch decodes it exactly once.
const std::string kCaPem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

// One ClientConfig document for cluster "c" with the given methods (YAML flow
// mappings) and preferred method.
std::string document(const std::vector<std::string>& methods, const std::string& preferred) {
  // The methods go in verbatim as items of the `authentication` list and keep their order, which
  // the dispatch tests rely on when they compare the recorded calls.
  std::string text =
      "apiVersion: authentication.vexa.io/v2alpha1\nkind: ClientConfig\nspec:\n  name: c\n"
      "  server: https://127.0.0.1:6443\n  certificateAuthorityData: " +
      base64::encode(kCaPem) + "\n  preferredAuthentication: " + preferred + "\n  authentication:\n";
  for (const auto& method : methods) text += "  - " + method + "\n";
  return text;
}

// Sets each optional field to a value of its own, so that a field which is not copied, or is
// swapped with another, shows up in FillsTheInputOfEachFlow. Nothing connects to the issuer, since
// the recording flow only stores what it is given.
const std::string kOidc =
    "{name: m, oidc: {clientID: cid, clientSecret: cs, issuerURI: 'https://127.0.0.1:1/issuer', "
    "kubectlRedirectURI: 'http://localhost:8000/callback', scopes: 'groups', extraParams: 'a=b', "
    "certificateAuthorityData: aWRw, enableAccessToken: false}}";
// Shares the name "m" with kOidc, so both are selected by the same preferred method, and its
// client ID is the one for which Recorder makes the OIDC flow fail.
const std::string kOidcFailing =
    "{name: m, oidc: {clientID: second, issuerURI: 'https://127.0.0.1:1/i', kubectlRedirectURI: "
    "'http://localhost:8001/cb'}}";
const std::string kAws = "{name: m, aws: {region: eu-west-1}}";
const std::string kLdap = "{name: m, ldap: {host: 'ldap.corp:636'}}";
const std::string kAzure =
    "{name: m, azureAD: {clientID: az, clientSecret: azs, tenant: t-1, kubectlRedirectURI: "
    "'http://localhost:8002/cb'}}";

// Records every flow call; the OIDC flow fails for the client ID "second".
struct Recorder {
  // One log across all flows, in call order, which is what shows that one flow ran before another.
  // The typed vectors below keep the full input of each call but not the order between different
  // flows.
  std::vector<std::string> calls;
  std::vector<auth::oidc::OIDCConfig> oidc;
  std::vector<auth::ldap::LDAPLoginConfig> ldap;
  std::vector<credentials::AWSConfig> aws;

  // The returned functions capture `this`, so the Recorder must outlive every command or call that
  // uses them. The issuer is captured by value because the parameter is gone once flows() returns.
  LoginFlows flows(const std::string& issuer = "https://issuer.example/t-1/v2.0") {
    LoginFlows flows;
    flows.oidc = [this](const auth::oidc::OIDCConfig& config) -> Result<void> {
      // Logged before the failure below is decided, so a login that fails still appears in
      // `calls`, as in {"oidc:cid", "oidc:second"}.
      calls.push_back("oidc:" + config.ClientID);
      oidc.push_back(config);
      if (config.ClientID == "second") return fail("provider said no");
      return ok();
    };
    flows.ldap = [this](const auth::ldap::LDAPLoginConfig& config) -> Result<void> {
      calls.push_back("ldap");
      ldap.push_back(config);
      return ok();
    };
    flows.aws = [this](const credentials::AWSConfig& config) -> Result<void> {
      calls.push_back("aws:" + config.Region);
      aws.push_back(config);
      return ok();
    };
    flows.azureADIssuer = [this, issuer](const std::string& tenant,
                                         const std::string& origin) -> Result<std::string> {
      calls.push_back("issuer:" + tenant + "@" + origin);
      return issuer;
    };
    // No connection is made to this origin while the fake above is in place; it only has to arrive
    // there unchanged.
    flows.azureADAuthorityOrigin = "http://127.0.0.1:1";
    return flows;
  }
};

// GoogleTest builds a new fixture for each TEST_F, so the directory, the output and the
// environment start fresh per test. Within one test they are shared: repeated run() calls
// overwrite the same login.yaml, and out_ keeps growing.
class LoginDispatchTest : public ::testing::Test {
 protected:
  // Runs "login --cluster c --login-config FILE EXTRA..." with `flows`; the
  // error message, or "" on success.
  std::string run(const std::string& contents, LoginFlows flows, const std::vector<std::string>& extra = {}) {
    const std::string path = dir_.file("login.yaml");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(path) << contents;
    Command root("", "test");
    root.setOut(out_);
    root.setErr(out_);
    // The command takes over the flow functions, but the Recorder they point to stays with the
    // caller, who can inspect it after run() returns.
    root.addCommand(NewLoginCommand(out_, orvane::testing::testEnvironment(), std::move(flows)));
    std::vector<std::string> args = {
        "login", "--cluster", "c", "--login-config", path, "--kubeconfig", dir_.file("kubeconfig")};
    args.insert(args.end(), extra.begin(), extra.end());
    auto result = root.executeCommand(args);
    return result ? "" : result.error().message();
  }

  orvane::testing::TempDir dir_{"orvane-login-unit"};
  std::ostringstream out_;
  // Shields the tests from the caller's environment. For KELDOR_AUTH_PLUGIN, nullopt differs from
  // an empty string: the OIDC block runs with nullopt and expects the test binary as CommandName,
  // while the AWS block sets an empty string and expects "keldor".
  testing::ScopedEnvironment environment_{{{"KELDOR_AUTH_PLUGIN", std::nullopt}, {"HOME", "/nonexistent"}}};
};

// Two rules are covered. Within one method only a single section runs: oidc goes before aws, ldap
// before aws, and aws before azureAD. Across methods, those with the preferred name run in
// document order until one fails or an Azure AD login has run.
TEST_F(LoginDispatchTest, RunsTheFlowsOfThePreferredMethodsInOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> methods;
    std::string wantError;
    std::vector<std::string> wantCalls;
    // Defaulted so that cases without additional flags can leave it out.
    std::vector<std::string> extra = {};
  };
  // Both values are base64, as the flags require; FillsTheInputOfEachFlow shows them arriving as
  // "alice" and "s3cr3t".
  const std::vector<std::string> ldapFlags = {"--ldap-username", "YWxpY2U=", "--ldap-password", "czNjcjN0"};
  // An empty wantCalls means the error must come before any flow starts, as with the missing LDAP
  // username. In the AWS case "r2" is passed over because its method is named "other", yet the
  // walk goes on to "r3". In the last case kAws is not reached although it has the preferred name,
  // because the Azure AD login before it ended the walk.
  const std::vector<Case> cases = {
      {"oidc and aws sections: only oidc runs",
       {"{name: m, aws: {region: r1}, oidc: {clientID: x}}"},
       "",
       {"oidc:x"}},
      {"ldap before aws", {"{name: m, aws: {region: r1}, ldap: {host: h}}"}, "", {"ldap"}, ldapFlags},
      {"ldap without a username names the flags",
       {"{name: m, ldap: {host: h}}"},
       "LDAP login failed: the LDAP username and password must be given with --ldap-username and "
       "--ldap-password (each base64 encoded; on a terminal the password is asked for instead)",
       {},
       {"--ldap-password", "czNjcjN0"}},
      {"aws before azure", {"{name: m, aws: {region: r1}, azureAD: {tenant: t}}"}, "", {"aws:r1"}},
      {"every method of the preferred name runs",
       {kAws, "{name: other, aws: {region: r2}}", "{name: m, aws: {region: r3}}"},
       "",
       {"aws:eu-west-1", "aws:r3"}},
      {"a failing second oidc login ends the command",
       {kOidc, kOidcFailing, kAws},
       "OIDC login failed: provider said no",
       {"oidc:cid", "oidc:second"}},
      {"azure ends the walk", {kAzure, kAws}, "", {"issuer:t-1@http://127.0.0.1:1", "oidc:az"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Recorder per case keeps the calls of earlier cases out of the comparison.
    Recorder recorder;
    EXPECT_EQ(run(document(c.methods, "m"), recorder.flows(), c.extra), c.wantError);
    EXPECT_EQ(recorder.calls, c.wantCalls);
  }
}

TEST_F(LoginDispatchTest, FillsTheInputOfEachFlow) {
  // /proc/self/exe links to the running binary, here the test itself, and canonical() resolves the
  // link. The OIDC flow is expected to get that resolved path as the command.
  const std::string self = fs::canonical("/proc/self/exe").string();
  {
    SCOPED_TRACE("oidc");
    Recorder recorder;
    // Only this block passes --user; the LDAP and AWS blocks leave it out and so cover the default
    // name.
    ASSERT_EQ(run(document({kOidc}, "m"), recorder.flows(), {"--dry-run", "--user", "alice"}), "");
    // Has to be an ASSERT: going on with an empty vector would make the index below undefined
    // behaviour.
    ASSERT_EQ(recorder.oidc.size(), 1u);
    const auto& got = recorder.oidc[0];
    EXPECT_EQ(got.CommandName, self);
    EXPECT_TRUE(got.CommandArgs.empty());
    EXPECT_EQ(got.ClientID, "cid");
    EXPECT_EQ(got.ClientSecret, "cs");
    EXPECT_EQ(got.IssuerURL, "https://127.0.0.1:1/issuer");
    EXPECT_EQ(got.KubectlRedirectURI, "http://localhost:8000/callback");
    EXPECT_EQ(got.Scopes, "groups");
    EXPECT_EQ(got.ExtraParams, "a=b");
    // The identity provider's certificate is handed on still base64 encoded, unlike ClusterCACert
    // below, which arrives decoded.
    EXPECT_EQ(got.IDPCACert, "aWRw");
    EXPECT_FALSE(got.EnableAccessToken);
    EXPECT_EQ(got.ClusterName, "c");
    EXPECT_EQ(got.ClusterServer, "https://127.0.0.1:6443");
    EXPECT_EQ(got.ClusterCACert, kCaPem);
    EXPECT_EQ(got.User, "alice");
    EXPECT_EQ(got.KubeConfig, dir_.file("kubeconfig"));
    EXPECT_TRUE(got.DryRun);
  }
  {
    SCOPED_TRACE("ldap");
    Recorder recorder;
    ASSERT_EQ(run(document({kLdap}, "m"), recorder.flows(),
                  {"--ldap-username", "YWxpY2U=", "--ldap-password", "czNjcjN0"}),
              "");
    ASSERT_EQ(recorder.ldap.size(), 1u);
    const auto& got = recorder.ldap[0];
    // The flag values were base64, so the flow must see them decoded: "YWxpY2U=" becomes "alice".
    EXPECT_EQ(got.LDAPUserName, "alice");
    EXPECT_EQ(got.LDAPPassword, "s3cr3t");
    EXPECT_EQ(got.LDAPHost, "ldap.corp:636");
    // The ldap section names no audience, and the flow gets the server address of the cluster in
    // its place.
    EXPECT_EQ(got.Audience, "https://127.0.0.1:6443");
    EXPECT_EQ(got.ClusterServer, "https://127.0.0.1:6443");
    EXPECT_EQ(got.ClusterName, "c");
    // Without --user the name is built from the cluster name: "c" gives "c-orvane-default-user".
    EXPECT_EQ(got.User, "c-orvane-default-user");
    EXPECT_EQ(got.ClusterCACert, kCaPem);
    EXPECT_EQ(got.KubeConfig, dir_.file("kubeconfig"));
  }
  {
    SCOPED_TRACE("aws from keldor");
    // Overrides the fixture's setting until the end of this block. The variable is present but
    // empty, and that alone is enough to switch the command to keldor.
    testing::ScopedEnvironment keldor({{"KELDOR_AUTH_PLUGIN", std::string()}});
    Recorder recorder;
    ASSERT_EQ(run(document({kAws}, "m"), recorder.flows()), "");
    ASSERT_EQ(recorder.aws.size(), 1u);
    const auto& got = recorder.aws[0];
    EXPECT_EQ(got.CommandName, "keldor");
    // Arguments that go in front of whatever the flow adds, so that keldor is started as "keldor
    // orvane auth".
    EXPECT_EQ(got.CommandArgs, (std::vector<std::string>{"orvane", "auth"}));
    EXPECT_EQ(got.Region, "eu-west-1");
    EXPECT_EQ(got.User, "c-orvane-default-user");
    EXPECT_EQ(got.ClusterName, "c");
    EXPECT_EQ(got.ClusterCACert, kCaPem);
    EXPECT_EQ(got.KubeConfigPath, dir_.file("kubeconfig"));
    EXPECT_FALSE(got.UserEntryOnly);
  }
}

TEST_F(LoginDispatchTest, ValidateRunsNoFlow) {
  Recorder recorder;
  EXPECT_EQ(run(document({kOidc}, "m"), recorder.flows(), {"--validate"}), "");
  // Compares the whole output, which works because this test calls run() once on a fresh out_.
  EXPECT_EQ(out_.str(), "Validated command input flags.\n");
  EXPECT_TRUE(recorder.calls.empty());
}

// Only the error parseLoginFlags makes for a missing --cluster (after the
// listing) ends the login without failing; a failure whose message merely
// contains its text, for a cluster named like it, stays a failure.
TEST_F(LoginDispatchTest, AMissingClusterIsRecognisedByItsIdentity) {
  // Writes the file itself because run() always passes --cluster c, and this test needs the flag
  // to be missing.
  const std::string path = dir_.file("login.yaml");
  std::ofstream(path) << document({kOidc}, "m");
  struct Case {
    std::string name;
    std::vector<std::string> clusterFlags;
    bool wantMissingCluster;
  };
  // The second case names a cluster that the document does not hold. The failure is expected to
  // quote that name, so its message contains the text of ErrMissingCluster and a comparison by
  // text could confuse the two.
  const std::vector<Case> cases = {
      {"no cluster flag", {}, true},
      {"a cluster named like the error", {"--cluster", ErrMissingCluster().message()}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    // Empty until the replaced run step below has been reached, which tells "never parsed" apart
    // from "parsed with an error".
    std::optional<Result<loginConfig>> parsed;
    auto login = NewLoginCommand(out_, orvane::testing::testEnvironment(), recorder.flows());
    // Replaces the command's own run step so that the parse result can be kept. The same command,
    // with its flags already set, then goes through loginDecentralized, whose result becomes that
    // of executeCommand. The captured locals outlive the call because the command is executed
    // within this iteration.
    login->setRun([&](Command& command, const std::vector<std::string>&) -> Result<void> {
      parsed = parseLoginFlags(out_, command, orvane::testing::testEnvironment());
      // Reached only if parsing unexpectedly succeeds; it returns before a login is tried, and the
      // ASSERT_FALSE below then reports the case.
      if (parsed->has_value()) return ok();
      return loginDecentralized(out_, command, orvane::testing::testEnvironment(), recorder.flows());
    });
    Command root("", "test");
    root.setOut(out_);
    root.setErr(out_);
    root.addCommand(std::move(login));
    std::vector<std::string> args = {"login", "--login-config", path, "--kubeconfig",
                                     dir_.file("kubeconfig")};
    args.insert(args.end(), c.clusterFlags.begin(), c.clusterFlags.end());
    const auto result = root.executeCommand(args);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_FALSE(parsed->has_value());
    EXPECT_EQ(isError(parsed->error(), ErrMissingCluster()), c.wantMissingCluster)
        << parsed->error().message();
    // The same flag decides both checks: a missing cluster ends the command successfully, while
    // the unknown cluster makes it fail.
    EXPECT_EQ(result.has_value(), c.wantMissingCluster);
    EXPECT_TRUE(recorder.calls.empty());
  }
}

// The Azure AD flow against a discovery server on loopback standing in for
// the authority.
TEST_F(LoginDispatchTest, AzureADFlowUsesTheDiscoveredIssuer) {
  testing::HttpsTestServer discovery;
  // Only tenant "t-1" has a route, so a request for "t-unknown" finds no document and gives the
  // discovery failure expected below.
  discovery.routes().Get(
      "/t-1/v2.0/.well-known/openid-configuration", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"issuer":"https://sts.example/t-1/v2.0"})", "application/json");
      });
  discovery.start();
  const std::string origin = "http://127.0.0.1:" + std::to_string(discovery.port());
  // Keeps a proxy set in the environment from diverting the request meant for loopback.
  auto client = http::makeClient({.useEnvironmentProxy = false});

  loginConfig options;
  options.User = "u";
  options.KubeConfig = "/tmp/k";
  options.ClientConfig.Spec.Name = "c";
  options.ClientConfig.Spec.Server = "https://127.0.0.1:6443";
  // Plain PEM rather than base64: the loaded configuration holds the decoded certificate, and the
  // flow passes it on as it is.
  options.ClientConfig.Spec.CertificateAuthorityData = kCaPem;
  config::v2alpha1::AzureADProviderConfig section{.ClientID = "az",
                                                  .ClientSecret = "azs",
                                                  .Tenant = "t-1",
                                                  .KubectlRedirectURI = "http://localhost:8002/cb"};
  struct Case {
    std::string name;
    std::string tenant;
    std::string clientID;  // "second" makes the OIDC flow fail
    std::string wantError;
    std::size_t wantOidcCalls;
  };
  // The discovery case ends before the OIDC flow, hence 0 calls. In the last case the flow is
  // called and then fails, hence 1.
  const std::vector<Case> cases = {
      {"success", "t-1", "az", "", 1},
      {"no discovery document", "t-unknown", "az",
       "unable to obtain Issuer URI for Azure AD from Discovery Document: ", 0},
      {"oidc flow fails", "t-1", "second", "unable to execute flow for Azure AD: provider said no", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    LoginFlows flows = recorder.flows();
    // Replaces the recorded fake with the real lookup, so this test sees no "issuer:" entry in the
    // log. The client is captured by reference and lives until the end of the test.
    flows.azureADIssuer = [&client](const std::string& tenant, const std::string& authority) {
      return auth::azuread::AzureADIssuerURI(tenant, authority, *client);
    };
    auto azure = section;
    azure.Tenant = c.tenant;
    azure.ClientID = c.clientID;
    auto result = azureADFlowWithIssuerURI(options, azure, "/bin/orvane", origin, flows);
    // Compares only as many characters as wantError has, because the discovery error goes on with
    // details of the failed request.
    EXPECT_EQ(result ? "" : result.error().message().substr(0, c.wantError.size()), c.wantError);
    ASSERT_EQ(recorder.oidc.size(), c.wantOidcCalls);
    if (c.wantOidcCalls == 0) continue;
    const auto& got = recorder.oidc[0];
    // The issuer is the one stated in the document, not the origin it was fetched from.
    EXPECT_EQ(got.IssuerURL, "https://sts.example/t-1/v2.0");
    // The azureAD section sets neither scopes nor access token use, so the flow supplies both
    // itself.
    EXPECT_EQ(got.Scopes, "openid,email,profile,offline_access");
    EXPECT_TRUE(got.EnableAccessToken);
    EXPECT_EQ(got.IDPCACert, "");
    EXPECT_EQ(got.ExtraParams, "");
    EXPECT_EQ(got.ClientSecret, "azs");
    EXPECT_EQ(got.KubectlRedirectURI, "http://localhost:8002/cb");
    EXPECT_EQ(got.CommandName, "/bin/orvane");
    EXPECT_EQ(got.ClusterCACert, kCaPem);
    EXPECT_EQ(got.User, "u");
    EXPECT_EQ(got.KubeConfig, "/tmp/k");
  }
}

}  // namespace
}  // namespace orvane::cli

namespace orvane::cli {
namespace {

// Azure AD counts as OIDC based because its flow ends in the OIDC flow, so its input also lands in
// recorder.oidc. For LDAP and AWS a device-code grant is an error instead of being ignored.
TEST_F(LoginDispatchTest, GrantTypeAndNoBrowserReachTheOIDCBasedFlowsOnly) {
  using auth::oidc::GrantType;
  const struct Case {
    const char* name;
    std::string method;
    std::vector<std::string> flags;
    std::string wantError;
    // This and the two fields below are compared only when wantError is empty; in the error cases
    // they are mere fillers.
    GrantType grant;
    bool noBrowser;
    bool alwaysPKCE;
  } cases[] = {
      {"default: the browser", kOidc, {}, "", GrantType::authCode, false, false},
      {"device code", kOidc, {"--grant-type", "device-code"}, "", GrantType::deviceCode, false, false},
      {"no browser", kOidc, {"--no-browser"}, "", GrantType::authCode, true, false},
      {"Azure AD always with PKCE",
       kAzure,
       {"--grant-type=device-code"},
       "",
       GrantType::deviceCode,
       false,
       true},
      {"unknown grant",
       kOidc,
       {"--grant-type", "password"},
       "unable to parse login command flags: invalid "
       "--grant-type \"password\": use auth-code or device-code",
       GrantType::authCode,
       false,
       false},
      {"device code for LDAP",
       kLdap,
       {"--grant-type", "device-code", "--ldap-password", "czNjcjN0"},
       "--grant-type=device-code applies to the OIDC and Azure AD methods only",
       GrantType::authCode,
       false,
       false},
      {"device code for AWS",
       kAws,
       {"--grant-type", "device-code"},
       "--grant-type=device-code applies to the OIDC and Azure AD methods only",
       GrantType::authCode,
       false,
       false},
  };
  // The LDAP case gives a password but no username and still expects the grant type error, so that
  // check has to come before the one for missing credentials.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    EXPECT_EQ(run(document({c.method}, "m"), recorder.flows(), c.flags), c.wantError);
    if (!c.wantError.empty()) {
      // A rejected flag must stop the command before any of the three flows has received input.
      EXPECT_TRUE(recorder.oidc.empty() && recorder.ldap.empty() && recorder.aws.empty());
      continue;
    }
    ASSERT_EQ(recorder.oidc.size(), 1u);
    EXPECT_EQ(recorder.oidc[0].Grant, c.grant);
    EXPECT_EQ(recorder.oidc[0].NoBrowser, c.noBrowser);
    EXPECT_EQ(recorder.oidc[0].AlwaysPKCE, c.alwaysPKCE);
  }
}

TEST_F(LoginDispatchTest, RemoteBootstrapNeedsACentralizedLogin) {
  // The command has no --server and reads a ClientConfig, so the login is not centralized and the
  // flag must be refused before any flow runs.
  Recorder recorder;
  EXPECT_EQ(
      run(document({kOidc}, "m"), recorder.flows(), {"--remote-bootstrap", "https://x/select-provider"}),
      "--remote-bootstrap applies to a centralized login (--server or a CentralizedLoginConfig)");
  EXPECT_TRUE(recorder.calls.empty());
}

}  // namespace
}  // namespace orvane::cli
