// The front program (what users and kubectl run) against the full program it
// hands over to: the same argument vectors give the same standard output,
// standard error and exit status, whether the front answers them itself or
// not; and it finds the full program beside its resolved path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "support/temp_dir.hpp"
#include "token_e2e_support.hpp"

namespace orvane::token_e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;
using std::chrono::seconds;

// Runs two executables on one table of command lines and compares what they print and how they
// exit. The table comes from cases(), which marks the calls the front has to answer alone; run()
// starts a program on one entry with a controlled environment. One test compares both programs
// entry by entry, the next uses a copy of the front with no full program near it, so that handing
// over shows up as an error, and the last checks the lookup through different directory layouts.
// Both executables must be built before the tests run.
std::string fullProgramPath() {
  return binaryDir() + "/libexec/kubectl-orvane/kubectl-orvane";
}

// libcurl names how long a failed connection took: the one part of a message
// that differs from run to run.
std::string withoutTimings(const std::string& text) {
  // The pattern is static, so it is compiled once for the many calls. For example " after 12 ms"
  // and " after 3 ms" both become " after N ms" and then compare equal.
  static const std::regex kTiming(" after [0-9]+ ms");
  return std::regex_replace(text, kTiming, " after N ms");
}

using Variables = std::vector<std::pair<std::string, std::string>>;

struct Case {
  std::string name;
  // The program's own name is not part of the list: the case without a command is an empty vector.
  std::vector<std::string> args;
  // Whether the front answers the call itself (the rest goes to the full program).
  bool answeredByFront = false;
  // Set on top of what run() adds for both programs, such as HOME and PATH.
  Variables variables;
};

// An AWS token is signed at the second it is made: both programs are run with
// the wall clock fixed (tests/tools/fixed_clock.cpp), and with access keys in
// the environment unless `keys` says otherwise. Nothing reaches the instance
// metadata service.
Variables awsVariables(Variables keys = {
                           {"AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"},
                           {"AWS_SECRET_ACCESS_KEY", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"}}) {
  // May be null, which std::string must not be built from, hence the check below. Options already
  // set are kept and the new one follows a colon: "detect_leaks=0" becomes
  // "detect_leaks=0:verify_asan_link_order=0".
  const char* asan = std::getenv("ASAN_OPTIONS");
  keys.push_back({"AWS_EC2_METADATA_DISABLED", "true"});
  keys.push_back({"LD_PRELOAD", binaryDir() + "/tests/tools/fixed_clock.so"});
  // The second is read when the case is built, not when a program starts. Both runs of a case
  // therefore sign at the same instant, and their signatures can be compared byte for byte.
  keys.push_back({"FIXED_CLOCK_SECONDS", std::to_string(unixTimeIn(seconds(0)))});
  // The sanitizer runtime wants to be the first library; the clock comes first here.
  keys.push_back({"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"});
  return keys;
}

// GoogleTest builds a new fixture for each test, so files left in the directory by one test do not
// reach another.
class FrontProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so a missing build gives one message with the
    // path instead of a failure for each case.
    ASSERT_TRUE(fs::exists(programPath())) << programPath();
    ASSERT_TRUE(fs::exists(fullProgramPath())) << fullProgramPath();
  }

  // A program that cannot be started is recorded as a failure and yields a default result, so the
  // loop goes on to the remaining cases. Two defaults would compare equal, but the test has failed
  // by then.
  testing::ProcessResult run(const std::string& program, const Case& c) const {
    // A copy, because the same case is run several times and must not collect these variables.
    auto variables = c.variables;
    // Home, cache and kubeconfig lie in the test's directory, so the outcome does not depend on
    // the files of whoever runs the tests, nor are those files touched.
    variables.push_back({"HOME", dir_.string()});
    variables.push_back({"XDG_CACHE_HOME", (dir_ / "cache").string()});
    variables.push_back({"KUBECONFIG", (dir_ / "kubeconfig").string()});
    variables.push_back({"PATH", "/usr/bin:/bin"});
    testing::ProcessOptions options;
    options.environment = testing::environmentWith(variables);
    auto result = testing::runProcess(program, c.args, options);
    EXPECT_TRUE(result.has_value()) << program;
    return result.value_or(testing::ProcessResult{});
  }

  // Builds the table anew on each call, since the expiry times count from now. A test should call
  // it once and give the same entry to both programs: tokens from two calls may differ.
  static std::vector<Case> cases() {
    const std::string good = unsignedIdToken(minutes(10));
    const std::string soon = unsignedIdToken(seconds(30));
    const std::string expired = unsignedIdToken(-minutes(5));
    // 120 seconds lie above the 70 named in the case further down, which leaves about 50 seconds
    // between building the table and running the combo case.
    const std::string inTwoMinutes = std::to_string(unixTimeIn(minutes(2)));
    // 65 seconds lie just under those 70, and the time that passes before the run only shortens
    // them, so the case stays on the full program's side.
    const std::string inOneMinute = std::to_string(unixTimeIn(seconds(65)));
    auto withoutSecret = oidcTokenArguments(good);
    // Relies on oidcTokenArguments() putting the client secret fifth. Another order there would
    // drop a different flag and change what the case tests.
    withoutSecret.erase(withoutSecret.begin() + 4);
    auto spaced = oidcTokenArguments(good);
    // Index 2 has to be the ID token's flag. The one argument with "=" becomes two: the bare flag
    // here and the token inserted after it at index 3.
    spaced[2] = "--id-token";
    spaced.insert(spaced.begin() + 3, good);
    const std::vector<std::string> aws = {"token", "--type=aws", "--cluster=prod",
                                          "--aws-sts-region=eu-west-1"};
    // The mark tells who answers, not whether the call succeeds: help and version are marked false
    // too. Arguments that are repeated, unknown or malformed, or a number such as 017, also go to
    // the full program, so its wording of the error is the one expected.
    return {
        {"good ID token", oidcTokenArguments(good), true, {}},
        {"good ID token in double quotes", oidcTokenArguments("\"" + good + "\""), true, {}},
        {"value as the next argument", spaced, true, {}},
        {"combo token",
         oidcTokenArguments(good, {"--access-token=access", "--access-token-expiry=" + inTwoMinutes}),
         true,
         {}},
        {"combo token without an access-token expiry",
         oidcTokenArguments(good, {"--access-token=a", "--access-token-expiry=0"}),
         true,
         {}},
        {"secrets from the variables",
         {"token", "--type=oidc", "--client-id=kubectl", "--idp-issuer-url=http://127.0.0.1:1",
          "--user=alice"},
         true,
         {{"ORVANE_ID_TOKEN", good},
          {"ORVANE_REFRESH_TOKEN", "refresh"},
          {"ORVANE_CLIENT_SECRET", "secret"},
          {"ORVANE_ACCESS_TOKEN", "access"}}},
        {"other type's flags are ignored",
         oidcTokenArguments(good, {"--cluster=prod", "--aws-sts-region=eu-west-1"}),
         true,
         {}},
        {"near expiry: refresh at an unreachable provider", oidcTokenArguments(soon), false, {}},
        {"combo within 70 seconds",
         oidcTokenArguments(good, {"--access-token=a", "--access-token-expiry=" + inOneMinute}),
         false,
         {}},
        {"expired", oidcTokenArguments(expired), false, {}},
        {"ID token without exp", oidcTokenArguments("eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJhIn0.c2ln"), false, {}},
        {"not a JWT", oidcTokenArguments("not-a-token"), false, {}},
        {"missing client-secret", withoutSecret, false, {}},
        {"access-token-expiry not a number",
         oidcTokenArguments(good, {"--access-token-expiry=soon"}),
         false,
         {}},
        {"access-token-expiry in octal",
         oidcTokenArguments(good, {"--access-token=a", "--access-token-expiry=017"}),
         false,
         {}},
        {"repeated flag", oidcTokenArguments(good, {"--user=bob"}), false, {}},
        {"unknown flag", oidcTokenArguments(good, {"--bogus=1"}), false, {}},
        {"flag without its value", oidcTokenArguments(good, {"--kubeconfig-path"}), false, {}},
        {"positional argument", oidcTokenArguments(good, {"extra"}), false, {}},
        {"end of flags", oidcTokenArguments(good, {"--"}), false, {}},
        {"bad flag syntax", oidcTokenArguments(good, {"---user=x"}), false, {}},
        {"short help", oidcTokenArguments(good, {"-h"}), false, {}},
        {"verbosity", oidcTokenArguments(good, {"--v=4"}), false, {}},
        {"verbosity in its short form", oidcTokenArguments(good, {"-v", "4"}), false, {}},
        {"help", {"token", "--help"}, false, {}},
        {"type in upper case", {"token", "--type=OIDC"}, false, {}},
        {"no type", {"token"}, false, {}},
        {"aws without a region", {"token", "--type=aws", "--cluster=prod"}, false, {}},
        {"aws: keys in the environment", aws, true, awsVariables()},
        {"aws: with a session token", aws, true,
         awsVariables({{"AWS_ACCESS_KEY_ID", "ASIAEXAMPLE"},
                       {"AWS_SECRET_ACCESS_KEY", "secret"},
                       {"AWS_SESSION_TOKEN", "FwoGZXIvYXdzEJr//////////wEaDM+token/with=padding"}})},
        {"aws: the keys' other names", aws, true,
         awsVariables({{"AWS_ACCESS_KEY", "AKIDEXAMPLE"},
                       {"AWS_SECRET_KEY", "secret"},
                       {"AWS_SECURITY_TOKEN", "session"}})},
        {"aws: region as the next argument in China",
         {"token", "--type=aws", "--cluster=prod", "--aws-sts-region", "cn-north-1"},
         true,
         awsVariables()},
        {"aws: invalid region",
         {"token", "--type=aws", "--cluster=prod", "--aws-sts-region=EU_West"},
         false,
         awsVariables()},
        {"aws: empty region",
         {"token", "--type=aws", "--cluster=prod", "--aws-sts-region="},
         false,
         awsVariables()},
        {"aws: missing secret key", aws, false, awsVariables({{"AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"}})},
        {"aws: a profile named", aws, false,
         awsVariables(
             {{"AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"}, {"AWS_SECRET_ACCESS_KEY", "s"}, {"AWS_PROFILE", "dev"}})},
        {"aws: help", {"token", "--type=aws", "--help"}, false, awsVariables()},
        {"aws: verbosity",
         {"token", "--type=aws", "--cluster=prod", "--aws-sts-region=eu-west-1", "--v=4"},
         false,
         awsVariables()},
        {"version", {"version"}, false, {}},
        {"no command", {}, false, {}},
        {"unknown command", {"tokens"}, false, {}},
        {"login help", {"login", "--help"}, false, {}},
    };
  }

  // Must stay declared before dir_, which is initialized from it: members are initialized in the
  // order of declaration.
  testing::TempDir temp_{"orvane-front"};
  fs::path dir_ = temp_.path();
};

TEST_F(FrontProgramTest, AnswersExactlyAsTheFullProgram) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto front = run(programPath(), c);
    const auto full = run(fullProgramPath(), c);
    EXPECT_EQ(withoutTimings(front.out), withoutTimings(full.out));
    EXPECT_EQ(withoutTimings(front.err), withoutTimings(full.err));
    EXPECT_EQ(front.exitStatus, full.exitStatus);
    // Equal results alone would also pass if both programs failed in the same way, so the calls
    // the front answers must succeed as well.
    if (c.answeredByFront) {
      EXPECT_EQ(front.exitStatus, 0) << front.out;
    }
  }
}

// Alone, the front answers the good tokens and nothing else: every other call
// is the full program's.
TEST_F(FrontProgramTest, AnswersOnlyGoodTokensItself) {
  const fs::path alone = dir_ / "alone" / "kubectl-orvane";
  fs::create_directories(alone.parent_path());
  // A copy, not a link: the front looks beside its resolved path, and a link would lead it back to
  // the build directory, where the full program is.
  fs::copy_file(programPath(), alone);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto result = run(alone.string(), c);
    if (c.answeredByFront) {
      EXPECT_EQ(result.exitStatus, 0) << result.out;
      // The same entry is given to both, so token and clock value are the same and the output has
      // to match exactly.
      EXPECT_EQ(result.out, run(fullProgramPath(), c).out);
    } else {
      // This error proves that the front tried to hand the call over instead of answering it. It
      // is expected on standard output, and with the canonical path, because the temporary
      // directory may itself be reached through a link.
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_EQ(result.out,
                "Error: the program kubectl-orvane is incomplete: libexec/kubectl-orvane/kubectl-orvane "
                "not found beside " +
                    fs::canonical(alone).string() + "\n");
    }
  }
}

// krew links the plugin from its own bin directory; an installed prefix keeps
// the full program in PREFIX/libexec.
TEST_F(FrontProgramTest, FindsTheFullProgramThroughASymbolicLinkAndInAnInstalledPrefix) {
  const fs::path link = dir_ / "krew" / "bin" / "kubectl-orvane";
  fs::create_directories(link.parent_path());
  // Nothing under krew holds a libexec directory, so the front can succeed here only by following
  // the link to its real place.
  fs::create_symlink(programPath(), link);
  const fs::path prefix = dir_ / "prefix";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "libexec" / "kubectl-orvane");
  // Copied so that its resolved path stays inside the prefix. A link would resolve to the build
  // directory and repeat the first layout.
  fs::copy_file(programPath(), prefix / "bin" / "kubectl-orvane");
  fs::create_symlink(fullProgramPath(), prefix / "libexec" / "kubectl-orvane" / "kubectl-orvane");
  // The front does not answer version itself, so a correct answer shows that the full program was
  // found and run.
  const Case version{"version", {"version"}, false, {}};
  const auto want = run(fullProgramPath(), version);
  // The reference has to be a success, or a front that fails with the same output could look
  // right.
  ASSERT_EQ(want.exitStatus, 0) << want.out;
  for (const fs::path& front : {link, prefix / "bin" / "kubectl-orvane"}) {
    SCOPED_TRACE(front.string());
    const auto result = run(front.string(), version);
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    EXPECT_EQ(result.out, want.out);
  }
}

}  // namespace
}  // namespace orvane::token_e2e
