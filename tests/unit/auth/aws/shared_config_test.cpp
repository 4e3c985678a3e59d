// The shared files: the INI dialect, where they are found, which profile they select.
#include "auth/aws/shared_config.hpp"

#include <gtest/gtest.h>

#include "auth/aws/ini_file.hpp"
#include "aws_test_support.hpp"

namespace orvane::aws {
namespace {

TEST(IniFile, ReadsTheAwsDialect) {
  const auto file = parseIni(
      "# comment\n"
      "; another comment\n"
      "[default]\n"
      "aws_access_key_id = AKID\n"
      "Region=us-west-2   \r\n"
      "\n"
      "[profile dev]\n"
      "s3 =\n"
      "  max_concurrent_requests = 20\n"
      "  region = nested-not-top-level\n"
      "output = json\n"
      "credential_process = /bin/tool --arg \"a b\" # not a comment\n"
      "[ default ]\n"
      "aws_access_key_id = AKID2\n",
      "config");
  ASSERT_TRUE(file) << file.error().message();
  const IniFile expected = {
      {"default", {{"aws_access_key_id", "AKID2"}, {"region", "us-west-2"}}},
      {"profile dev",
       {{"s3", ""}, {"output", "json"}, {"credential_process", "/bin/tool --arg \"a b\" # not a comment"}}},
  };
  EXPECT_EQ(*file, expected);
}

TEST(IniFile, RejectsMalformedLinesWithTheirNumber) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"setting before any section", "key = value\n",
       "unable to parse f: line 1: setting outside of any section"},
      {"unclosed header", "[default]\nk=v\n[profile x\n",
       "unable to parse f: line 3: section header without closing"},
      {"line without equals", "[default]\njust words\n", "unable to parse f: line 2: expected"},
      {"empty key", "[default]\n = v\n", "unable to parse f: line 2: setting without a key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = parseIni(c.text, "f");
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().message().starts_with(c.message)) << file.error().message();
  }
}

TEST(SharedConfig, ProfilesMergeWithTheCredentialsFileWinning) {
  test::TempDir home;
  home.write(".aws/credentials",
             "[default]\naws_access_key_id = FROM_CREDENTIALS\n[dev]\naws_secret_access_key = dev-secret\n");
  home.write(".aws/config",
             "[default]\naws_access_key_id = FROM_CONFIG\nregion = eu-west-1\n"
             "[profile dev]\naws_access_key_id = DEVKEY\n[dev]\naws_access_key_id = NOT_A_PROFILE\n"
             "[sso-session corp]\nsso_region = us-east-1\n");
  const auto config = loadSharedConfig(mapEnvironment({{"HOME", home.path()}}));
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->profile("default"),
            (IniSection{{"aws_access_key_id", "FROM_CREDENTIALS"}, {"region", "eu-west-1"}}));
  EXPECT_EQ(config->profile("dev"),
            (IniSection{{"aws_access_key_id", "DEVKEY"}, {"aws_secret_access_key", "dev-secret"}}));
  EXPECT_EQ(config->profile("corp"), std::nullopt);
  EXPECT_EQ(config->ssoSession("corp"), (IniSection{{"sso_region", "us-east-1"}}));
}

TEST(SharedConfig, FilesAndProfileComeFromTheEnvironment) {
  test::TempDir dir;
  const std::string credentials = dir.write("elsewhere/creds", "[work]\naws_access_key_id = W\n");
  const std::string config = dir.write("elsewhere/conf", "[profile other]\nregion = x\n");
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string profile;
    bool explicitlySet;
    std::string credentialsPath;
  };
  const std::vector<Case> cases = {
      {"defaults", {{"HOME", "/h"}}, "default", false, "/h/.aws/credentials"},
      {"AWS_PROFILE wins",
       {{"HOME", "/h"}, {"AWS_PROFILE", "a"}, {"AWS_DEFAULT_PROFILE", "b"}},
       "a",
       true,
       "/h/.aws/credentials"},
      {"AWS_DEFAULT_PROFILE",
       {{"HOME", "/h"}, {"AWS_DEFAULT_PROFILE", "b"}},
       "b",
       true,
       "/h/.aws/credentials"},
      {"empty AWS_PROFILE is unset",
       {{"HOME", "/h"}, {"AWS_PROFILE", ""}},
       "default",
       false,
       "/h/.aws/credentials"},
      {"explicit file with tilde",
       {{"HOME", "/h"}, {"AWS_SHARED_CREDENTIALS_FILE", "~/c"}},
       "default",
       false,
       "/h/c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Environment env = mapEnvironment(c.env);
    EXPECT_EQ(selectProfile(env).name, c.profile);
    EXPECT_EQ(selectProfile(env).explicitlySet, c.explicitlySet);
    EXPECT_EQ(credentialsFilePath(env), c.credentialsPath);
  }
  const auto loaded = loadSharedConfig(mapEnvironment(
      {{"HOME", "/nonexistent"}, {"AWS_SHARED_CREDENTIALS_FILE", credentials}, {"AWS_CONFIG_FILE", config}}));
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loaded->profile("work"));
  EXPECT_TRUE(loaded->profile("other"));
  EXPECT_FALSE(loaded->profile("default"));
}

}  // namespace
}  // namespace orvane::aws
