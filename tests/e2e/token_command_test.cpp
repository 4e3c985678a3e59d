// The token command through the built program: its messages, and the
// ExecCredential it prints for good tokens without touching the network or
// the kubeconfig.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "credentials/exec_credential.hpp"
#include "platform/time_text.hpp"
#include "support/temp_dir.hpp"
#include "token_e2e_support.hpp"

namespace orvane::token_e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;
using std::chrono::seconds;

// Each test gets a fresh temporary directory as HOME and a kubeconfig path inside it, so runs
// share no files and stay off the developer's own configuration.
class TokenCommandTest : public ::testing::Test {
 protected:
  // A failed assertion in SetUp keeps the test body from running, so a missing build is reported
  // once with its path.
  void SetUp() override { ASSERT_TRUE(fs::exists(programPath())) << programPath(); }

  // A program that could not be run is recorded with EXPECT, because ASSERT works only in
  // functions returning void; the caller then gets a default result and its own checks go on.
  testing::ProcessResult run(const std::vector<std::string>& args) const {
    testing::ProcessOptions options;
    options.environment = testing::environmentWith(
        {{"HOME", dir_.string()}, {"KUBECONFIG", kubeconfig()}, {"PATH", "/usr/bin:/bin"}});
    auto result = testing::runProcess(programPath(), args, options);
    EXPECT_TRUE(result.has_value());
    return result.value_or(testing::ProcessResult{});
  }
  std::string kubeconfig() const { return (dir_ / "kubeconfig").string(); }

  testing::TempDir temp_{"orvane-token"};
  // Members are initialised in the order they are declared, so temp_ must stay above dir_, which
  // takes its path from it.
  fs::path dir_ = temp_.path();
};

TEST_F(TokenCommandTest, FailuresPrintTheMessageChainOnStandardOutput) {
  auto withoutSecret = oidcTokenArguments(unsignedIdToken(minutes(10)));
  // Index 4 must be the client secret, as the ID token is at 2: reordering the shared argument
  // list would drop another flag here and the expected message would no longer fit.
  withoutSecret.erase(withoutSecret.begin() + 4);
  auto withoutExp = oidcTokenArguments("eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJhIn0.c2ln");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no type", {"token"}, "Error: unable to parse token command flags: \"type\" flag not specified\n"},
      {"type in upper case",
       {"token", "--type=OIDC"},
       "Error: unable to generate token invalid token type specified in \"type\" flag\n"},
      {"oidc without flags",
       {"token", "--type=oidc", "--cluster=prod"},
       "Error: unable to generate token unable to parse token flags for OIDC required \"id-token\" flag not "
       "specified\n"},
      {"no client secret", withoutSecret,
       "Error: unable to generate token unable to parse token flags for OIDC required \"client-secret\" flag "
       "not specified\n"},
      {"ID token without exp", withoutExp,
       "Error: unable to generate token expiration timestamp not found: expiry time not found in ID Token: "
       "unknown type for key 'exp' in ID Token <nil>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run(c.args);
    EXPECT_EQ(result.exitStatus, 1);
    // Compared whole, final newline included, so additional output fails too; standard error below
    // may hold more text around the same message.
    EXPECT_EQ(result.out, c.want);
    // kubectl shows the user only the plugin's standard error.
    EXPECT_NE(result.err.find(c.want), std::string::npos) << result.err;
  }
}

TEST_F(TokenCommandTest, GoodTokensPrintOneExecCredentialAndNothingElse) {
  const std::string idToken = unsignedIdToken(minutes(10));
  const std::int64_t exp = unixTimeIn(minutes(10));
  auto combo = oidcTokenArguments(idToken);
  combo.push_back("--access-token=access-1");
  // The access token ends two minutes before the ID token: with the ID token good for 600 seconds,
  // it has 480 left, and the combo case expects the credential to carry that earlier time.
  combo.push_back("--access-token-expiry=" + std::to_string(exp - 120));
  auto quoted = oidcTokenArguments("\"" + idToken + "\"");
  auto withAwsFlags = oidcTokenArguments(idToken);
  withAwsFlags.push_back("--cluster=prod");
  withAwsFlags.push_back("--aws-sts-region=eu-west-1");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::int64_t wantExpiry;
    bool combo;
  };
  const std::vector<Case> cases = {
      {"ID token", oidcTokenArguments(idToken), exp, false},
      {"quoted ID token", quoted, exp, false},
      {"AWS flags are ignored for oidc", withAwsFlags, exp, false},
      {"combo token from the flags alone, provider unreachable", combo, exp - 120, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run(c.args);
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    EXPECT_EQ(result.err, "");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It compares raw text and thereby fixes the order of the keys, which the parsed document
    // below cannot show.
    EXPECT_EQ(
        result.out.rfind(R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1beta1",)"
                         R"("spec":{"interactive":false},"status":{"expirationTimestamp":)",
                         0),
        0u)
        << result.out;
    const auto credential = parseExecCredential(result.out);
    // This has to be fatal: the lines below index into the document, which is null when parsing
    // refused the output, for instance over a trailing newline.
    ASSERT_TRUE(credential.is_object()) << result.out;
    EXPECT_EQ(credential["status"]["expirationTimestamp"],
              time_text::formatRFC3339(std::chrono::sys_seconds(seconds(c.wantExpiry))));
    const std::string token = credential["status"]["token"];
    if (c.combo) {
      EXPECT_EQ(decodeComboToken(token), std::make_pair(idToken, std::string("access-1")));
    } else {
      // The expected token is the flag's value exactly as passed, so the quoted case must come
      // back with its quotes still around it.
      EXPECT_EQ(token, c.args[2].substr(std::string("--id-token=").size()));
    }
  }
  // The fixture only names this path and never creates it, so a file found here would have come
  // from one of the runs above.
  EXPECT_FALSE(fs::exists(kubeconfig())) << "a good token never touches the kubeconfig";
}

TEST_F(TokenCommandTest, HiddenFromHelp) {
  const auto help = run({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.out.find("version"), std::string::npos) << help.out;
  // No command line names it (other commands' descriptions may say "token").
  EXPECT_NE(help.out.find("\n  version "), std::string::npos) << help.out;
  // The same row pattern was just found for "version"; without that check, a changed help layout
  // would let this one pass for the wrong reason.
  EXPECT_EQ(help.out.find("\n  token "), std::string::npos) << help.out;
}

}  // namespace
}  // namespace orvane::token_e2e
