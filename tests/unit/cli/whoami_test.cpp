// What "whoami" shows for the user entry of each login method, built by the
// writers the logins use; no token may show up in its output.
#include "cli/whoami.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "credentials/kubeconfig_out.hpp"
#include "identity/kubeconfig_writer.hpp"
#include "platform/base64.hpp"
#include "platform/clock.hpp"
#include "support/temp_dir.hpp"

namespace orvane::cli {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The tests' clock stands at this moment and every expiry is an offset from it, so the expected
// times do not depend on the day the tests run.
const std::chrono::sys_seconds kNow{std::chrono::seconds(1767225600)};  // 2026-01-01T00:00:00Z

// Builds the three dot-separated parts of a JWT in unpadded base64url. The last part is fixed text
// and not a signature over the first two, so these tokens serve for reading claims and would not
// pass verification.
std::string jwtWithClaims(const json& claims) {
  return base64::encode(R"({"alg":"RS256","typ":"JWT"})", base64::kRawURLEncoding) + "." +
         base64::encode(claims.dump(), base64::kRawURLEncoding) + "." +
         base64::encode("signature-bytes", base64::kRawURLEncoding);
}

// The "exp" claim counts seconds since the epoch: at(3h) is 1767225600 + 10800 = 1767236400.
std::int64_t at(std::chrono::seconds offset) {
  return (kNow + offset).time_since_epoch().count();
}

// Namespace-scope objects in one file are initialised from top to bottom, so the tokens must stay
// above kSecrets, which copies them.
const std::string kIDToken = jwtWithClaims({{"iss", "https://issuer.test"},
                                            {"sub", "alice-subject"},
                                            {"email", "alice@example.test"},
                                            {"groups", {"admins", "devs"}},
                                            {"exp", at(3h)}});
// Differs from the token above in two ways that matter: "groups" is a single string, which the
// JSON output must still show as a list, and the token ran out five minutes before kNow.
const std::string kLegacyIDToken = jwtWithClaims(
    {{"iss", "https://legacy.test"}, {"sub", "bob-subject"}, {"groups", "ops"}, {"exp", at(-5min)}});
const std::string kServiceToken = jwtWithClaims({{"sub", "erin"}, {"aud", "central"}, {"exp", at(2h)}});

// Every secret a writer is given; none may be printed.
const std::vector<std::string> kSecrets = {
    kIDToken,          kLegacyIDToken,
    kServiceToken,     "ACCESS-SECRET",
    "REFRESH-SECRET",  "CLIENT-SECRET",
    "LDAP-SECRET",     "FOREIGN-SECRET",
    "signature-bytes", base64::encode("signature-bytes", base64::kRawURLEncoding)};

// The flag picks one of two logins. True gives alice on prod with the access token enabled, which
// whoami must call "oidc-combo"; false gives bob on legacy, which it must call "oidc". User,
// cluster, issuer and ID token change together so that the two entries never share a name in the
// kubeconfig.
credentials::OIDCOutConfig oidcConfig(const std::string& path, bool exec) {
  credentials::OIDCOutConfig config;
  config.KubeConfigPath = path;
  config.User = exec ? "alice" : "bob";
  config.ClusterName = exec ? "prod" : "legacy";
  config.ClusterServer = "https://127.0.0.1:6443";
  config.CommandName = "/opt/bin/kubectl-orvane";
  config.ClientID = "client";
  config.ClientSecret = "CLIENT-SECRET";
  config.IssuerURL = exec ? "https://issuer.test" : "https://legacy.test";
  config.RawIDToken = exec ? kIDToken : kLegacyIDToken;
  // The access token runs out before the ID token: the credential's expiry is the earlier one.
  config.OAuth2Token = credentials::OAuth2Token{
      "ACCESS-SECRET", "REFRESH-SECRET", std::chrono::system_clock::time_point(kNow + 42min), json::object()};
  // For alice the earlier expiry is the access token's, 42 minutes against 3 hours. For bob it is
  // the ID token's, five minutes in the past, although his access token has 42 minutes left.
  config.EnableAccessToken = exec;
  return config;
}

// Gives each test its own kubeconfig holding entries from every writer beside entries no login
// made. The tests call run() and then read output(), which holds the text of the latest run.
class WhoAmITest : public ::testing::Test {
 protected:
  // The handwritten file must come first, since the writers add to what is at that path. Its four
  // contexts are the ones whoami has to refuse: a password user, another program's exec plugin, a
  // bearer token under a foreign name, and a user that does not exist. The writers then add
  // contexts named after cluster and user, such as "prod-alice".
  void SetUp() override {
    path_ = dir_.write("kubeconfig", R"(apiVersion: v1
kind: Config
clusters:
- name: foreign
  cluster: {server: "https://127.0.0.1:7443"}
contexts:
- name: foreign-basic
  context: {cluster: foreign, user: basic}
- name: foreign-plugin
  context: {cluster: foreign, user: plugin}
- name: renamed
  context: {cluster: foreign, user: static}
- name: dangling
  context: {cluster: foreign, user: nobody}
users:
- name: basic
  user: {username: basic, password: FOREIGN-SECRET}
- name: plugin
  user:
    exec: {apiVersion: client.authentication.k8s.io/v1, command: other-plugin, args: [get-token]}
- name: static
  user: {token: FOREIGN-SECRET}
)");
    ASSERT_TRUE(credentials::ModifyOIDCKubeConfig(oidcConfig(path_, true)));
    ASSERT_TRUE(credentials::ModifyOIDCKubeConfig(oidcConfig(path_, false)));

    credentials::LDAPUserCreds ldap;
    ldap.KubeConfigPath = path_;
    ldap.User = "carol";
    ldap.ClusterName = "ldap";
    ldap.ClusterServer = "https://127.0.0.1:6444";
    ldap.BearerToken = "LDAP-SECRET";
    ASSERT_TRUE(credentials::ModifyLDAPKubeConfig(ldap));

    credentials::AWSConfig aws;
    aws.KubeConfigPath = path_;
    aws.User = "dave";
    aws.ClusterName = "eks";
    aws.ClusterServer = "https://127.0.0.1:6445";
    aws.Region = "eu-west-1";
    aws.CommandName = "/opt/bin/kubectl-orvane";
    ASSERT_TRUE(credentials::ModifyAWSKubeConfig(aws));

    // Erin's bearer token is a JWT, unlike carol's plain text, so whoami can read a subject and an
    // expiry from hers while both count as "bearer-token".
    identity::UserTokenCreds central;
    central.KubeConfigPath = path_;
    central.User = "erin";
    central.ClusterName = "central";
    central.ClusterServer = "https://127.0.0.1:6446";
    central.BearerToken = kServiceToken;
    auto written = central.ModifyKubeConfig();
    ASSERT_TRUE(written) << written.error().message();

    // This login has to stay last: CurrentContextByDefault expects its context to be the current
    // one.
    identity::UserExecCreds centralExec;
    centralExec.KubeConfigPath = path_;
    centralExec.User = "frank";
    centralExec.ClusterName = "central-exec";
    centralExec.ClusterServer = "https://127.0.0.1:6447";
    centralExec.ExecCommand = "/opt/bin/token-helper";
    centralExec.InstallHint = "install the token helper";
    written = centralExec.ModifyKubeConfig();
    ASSERT_TRUE(written) << written.error().message();
  }

  // Runs "whoami" with `args` on the kubeconfig; false when it failed.
  bool run(std::vector<std::string> args) {
    // Drops the text of the previous run, so that output() never mixes two command lines.
    out_.str("");
    // Replaces the clock with the fixed one, which the relative expiry texts depend on.
    environment_.clock = &clock_;
    auto command = NewWhoAmICommand(out_, environment_);
    // Errors land in the same stream as results, so output() shows either one and the search for
    // secrets covers error messages too.
    command->setErr(out_);
    // Puts the path ahead of the caller's arguments, so each run reads the test's file and not the
    // kubeconfig of whoever runs the tests.
    args.insert(args.begin(), {"--kubeconfig", path_});
    return static_cast<bool>(command->executeCommand(args));
  }

  std::string output() const { return out_.str(); }

  testing::TempDir dir_;
  std::string path_;
  FixedClock clock_{std::chrono::system_clock::time_point(kNow)};
  Environment environment_;
  std::ostringstream out_;
};

// Looks for whole tokens and also for the signature part alone, so a token printed in part is
// caught if its signature is in it.
void expectNoSecret(const std::string& output) {
  for (const auto& secret : kSecrets) EXPECT_EQ(output.find(secret), std::string::npos) << output;
}

// Each context is shown twice, as text and as JSON. The text is checked for the listed lines,
// while the JSON must equal the expected object, so a field too many fails as well as one missing.
TEST_F(WhoAmITest, EachLoginForm) {
  struct Case {
    std::string context;
    std::vector<std::string> lines;  // whole lines of the text output
    std::string expires;             // the relative part of the "Expires:" line; empty: no such line
    json fields;                     // all fields of the JSON output
  };
  const std::vector<Case> cases = {
      {"prod-alice",
       {"Method:        oidc-combo", "Issuer:        https://issuer.test", "Subject:       alice-subject",
        "Email:         alice@example.test", "Groups:        admins, devs", "Refresh token: kept"},
       "(in 42 min(s))",
       {{"context", "prod-alice"},
        {"cluster", "prod"},
        {"user", "alice"},
        {"method", "oidc-combo"},
        {"issuer", "https://issuer.test"},
        {"subject", "alice-subject"},
        {"email", "alice@example.test"},
        {"groups", {"admins", "devs"}},
        {"expiry", "2026-01-01T00:42:00Z"},
        {"expiresInSeconds", 42 * 60},
        {"expired", false},
        {"refreshTokenKept", true}}},
      {"legacy-bob",
       {"Method:        oidc", "Issuer:        https://legacy.test", "Subject:       bob-subject",
        "Groups:        ops", "Refresh token: kept"},
       "(expired 5 min(s) ago)",
       {{"context", "legacy-bob"},
        {"cluster", "legacy"},
        {"user", "bob"},
        {"method", "oidc"},
        {"issuer", "https://legacy.test"},
        {"subject", "bob-subject"},
        {"groups", {"ops"}},
        {"expiry", "2025-12-31T23:55:00Z"},
        {"expiresInSeconds", -5 * 60},
        {"expired", true},
        {"refreshTokenKept", true}}},
      {"ldap-carol",
       {"Method:        bearer-token", "User:          carol"},
       "",
       {{"context", "ldap-carol"}, {"cluster", "ldap"}, {"user", "carol"}, {"method", "bearer-token"}}},
      {"eks-dave",
       {"Method:        aws", "AWS cluster:   eks", "Region:        eu-west-1"},
       "",
       {{"context", "eks-dave"},
        {"cluster", "eks"},
        {"user", "dave"},
        {"method", "aws"},
        {"awsCluster", "eks"},
        {"region", "eu-west-1"}}},
      {"central-erin",
       {"Method:        bearer-token", "User:          erin", "Subject:       erin"},
       "(in 2 hr(s))",
       {{"context", "central-erin"},
        {"cluster", "central"},
        {"user", "erin"},
        {"method", "bearer-token"},
        {"subject", "erin"},
        {"expiry", "2026-01-01T02:00:00Z"},
        {"expiresInSeconds", 2 * 3600},
        {"expired", false}}},
      {"central-exec-frank",
       {"Method:        centralized-exec", "Cluster:       central-exec"},
       "",
       {{"context", "central-exec-frank"},
        {"cluster", "central-exec"},
        {"user", "frank"},
        {"method", "centralized-exec"}}},
  };
  // The date, time and zone offset are matched by shape alone, because they may depend on the
  // local time zone. Group 2 is the bracketed relative part, which is compared exactly.
  const std::regex expiresLine(R"((^|\n)Expires:       \d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} (\(.*\))\n)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context);
    ASSERT_TRUE(run({"--context", c.context})) << output();
    const std::string text = output();
    EXPECT_TRUE(text.starts_with("Context:       " + c.context + "\n")) << text;
    for (const auto& line : c.lines)
      EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
    std::smatch match;
    if (c.expires.empty()) {
      EXPECT_FALSE(std::regex_search(text, match, std::regex("Expires:"))) << text;
      // Without an expiry, the refresh token line must still agree with the JSON: present exactly
      // when refreshTokenKept is among the fields.
      EXPECT_EQ(text.find("Refresh token:") != std::string::npos, c.fields.contains("refreshTokenKept"));
    } else {
      ASSERT_TRUE(std::regex_search(text, match, expiresLine)) << text;
      // Worked from kNow: alice's 42 minutes give "(in 42 min(s))", bob's minus 300 seconds give
      // "(expired 5 min(s) ago)", and erin's 7200 seconds give "(in 2 hr(s))".
      EXPECT_EQ(match[2].str(), c.expires);
    }
    expectNoSecret(text);

    ASSERT_TRUE(run({"--context", c.context, "-o", "json"})) << output();
    // With exceptions turned off, bad JSON gives a discarded value that fails the comparison
    // below, so the output is reported instead of the test ending in a throw.
    const json parsed = json::parse(output(), nullptr, false);
    EXPECT_EQ(parsed, c.fields) << output();
    expectNoSecret(output());
  }
}

TEST_F(WhoAmITest, CurrentContextByDefault) {
  // The last login wrote its context and made it current.
  ASSERT_TRUE(run({"-o", "json"})) << output();
  // A missing "context" field reads as the empty string and shows up as a plain mismatch.
  EXPECT_EQ(json::parse(output(), nullptr, false).value("context", ""), "central-exec-frank");
}

// The messages keep three situations apart: an entry that no login wrote, a context whose user is
// not in the file, and a context that is not there at all.
TEST_F(WhoAmITest, ContextsItCannotDescribe) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"foreign-basic", R"(context "foreign-basic" was not written by kubectl-orvane)"},
      {"foreign-plugin", R"(context "foreign-plugin" was not written by kubectl-orvane)"},
      // A bearer token under a context name no login gives.
      {"renamed", R"(context "renamed" was not written by kubectl-orvane)"},
      {"dangling", R"(context "dangling" has no user entry)"},
      {"missing", R"(context "missing" not found in the kubeconfig)"},
  };
  for (const auto& [context, message] : cases) {
    SCOPED_TRACE(context);
    EXPECT_FALSE(run({"--context", context}));
    EXPECT_NE(output().find("Error: " + message), std::string::npos) << output();
    // Two of these entries hold FOREIGN-SECRET, so a refusal must not quote the entry it refuses.
    expectNoSecret(output());
  }
  // No context is named here, so the current one, which whoami can describe, is used and the
  // format is what makes the command fail.
  EXPECT_FALSE(run({"-o", "yaml"}));
  EXPECT_NE(output().find(R"(unknown output format "yaml")"), std::string::npos) << output();
}

}  // namespace
}  // namespace orvane::cli
