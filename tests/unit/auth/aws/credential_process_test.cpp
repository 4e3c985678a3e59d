// credential_process: the command line split without a shell, the program run
// directly, its answer checked.
#include "auth/aws/credential_process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "auth/aws/process_runner.hpp"
#include "aws_test_support.hpp"

namespace orvane::aws {
namespace {

TEST(SplitCommandLine, QuotesAsAShellWouldButInterpretsNothing) {
  struct Case {
    const char* name;
    const char* line;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"plain words", "/bin/tool --flag value", {"/bin/tool", "--flag", "value"}},
      {"quotes and escapes", R"('/opt/my tools/x' "a b" c\ d)", {"/opt/my tools/x", "a b", "c d"}},
      {"double quote escapes",
       R"(tool "say \"hi\" \$HOME \n" '$HOME\')",
       {"tool", R"(say "hi" $HOME \n)", "$HOME\\"}},
      {"empty quoted argument", "tool '' x", {"tool", "", "x"}},
      {"adjacent quoted parts join", R"(tool a"b c"'d')", {"tool", "ab cd"}},
      {"shell operators are plain text",
       "tool; rm -rf / | cat > x",
       {"tool;", "rm", "-rf", "/", "|", "cat", ">", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto words = splitCommandLine(c.line);
    ASSERT_TRUE(words) << words.error().message();
    EXPECT_EQ(*words, c.words);
  }
  for (const char* bad : {"tool \"open", "tool 'open", "tool \\", "  \t "}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(splitCommandLine(bad));
  }
}

class CredentialProcessTest : public ::testing::Test {
 protected:
  CredentialProcessTest() : clock_(test::fixedTime()) {
    context_.env = mapEnvironment({});
    context_.clock = &clock_;
    context_.processes = &systemProcessRunner();
  }

  // A script that prints `answer` (a printf format; "$1" fills a %s) and exits with `status`.
  std::string script(const std::string& name, const std::string& answer, int status = 0) {
    return dir_.write(
        name, "#!/bin/sh\nprintf '" + answer + "' \"$#\" \"$1\"\nexit " + std::to_string(status) + "\n",
        0700);
  }

  test::TempDir dir_;
  FixedClock clock_;
  ProviderContext context_;
};

TEST_F(CredentialProcessTest, ReadsTheAnswerOfTheProgramRunDirectly) {
  const std::string tool =
      script("my tool.sh",
             R"({"Version": 1, "AccessKeyId": "args-%s", "SecretAccessKey": "s", "SessionToken": "%s", )"
             R"("Expiration": "2024-03-01T13:00:00Z"})");
  const auto credentials = processCredentials(context_, "'" + tool + "' \"two words\"", "dev");
  ASSERT_TRUE(credentials) << credentials.error().message();
  EXPECT_EQ(credentials->accessKeyId, "args-1");
  EXPECT_EQ(credentials->sessionToken, "two words");
  EXPECT_EQ(credentials->expiration, parseTimestamp("2024-03-01T13:00:00Z").value());
}

TEST_F(CredentialProcessTest, RefusesBadAnswersWithoutRepeatingThem) {
  struct Case {
    const char* name;
    std::string answer;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"expired",
       R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"SECRET","Expiration":"2024-03-01T12:00:00Z"})", 0,
       "the credentials it gave expired at 2024-03-01T12:00:00Z"},
      {"failed", R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"SECRET"})", 3, "exited with status 3"},
      {"not JSON", "SECRET is not json", 0, "the answer is not a JSON object"},
      {"other version", R"({"Version":2,"AccessKeyId":"A","SecretAccessKey":"SECRET"})", 0,
       "Version is not 1"},
      {"no secret", R"({"Version":1,"AccessKeyId":"A"})", 0, "the answer has no SecretAccessKey"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string tool = script("tool" + std::to_string(i) + ".sh", c.answer, c.status);
    const auto credentials = processCredentials(context_, tool, "dev");
    ASSERT_FALSE(credentials);
    const std::string& message = credentials.error().message();
    EXPECT_TRUE(message.starts_with("credential_process of profile \"dev\": ")) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
  }
}

TEST_F(CredentialProcessTest, NeverGoesThroughAShell) {
  const std::string marker = dir_.file("marker");
  const auto credentials = processCredentials(context_, "/bin/echo {} ; touch " + marker, "dev");
  ASSERT_FALSE(credentials);
  EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "a shell ran the command line";
  const auto missing = processCredentials(context_, dir_.file("no-such-tool"), "dev");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("unable to start"), std::string::npos)
      << missing.error().message();
}

}  // namespace
}  // namespace orvane::aws
