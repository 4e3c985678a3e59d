// The token command's AWS flags and the login that writes the exec entry
// kubectl runs them from.
#include "auth/aws/token_flags.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <sstream>

#include "auth/aws/aws_login.hpp"
#include "auth/aws/aws_token.hpp"
#include "aws_test_support.hpp"
#include "platform/files.hpp"

namespace orvane::aws {
namespace {

// The token command's flags as a map: what was defined, what was set.
class FlagMap : public credentials::FlagAccess {
 public:
  void addString(std::string name, std::string defaultValue, std::string help) override {
    defined.push_back({name, defaultValue, help});
    values.emplace(std::move(name), std::move(defaultValue));
  }
  void addInt64(std::string name, std::int64_t, std::string) override {
    ADD_FAILURE() << "int flag " << name;
  }
  Result<std::string> getString(std::string_view name) const override {
    const auto it = values.find(std::string(name));
    if (it == values.end()) return fail(format("flag accessed but not defined: %s", name));
    return it->second;
  }
  Result<std::int64_t> getInt64(std::string_view name) const override {
    return fail(format("flag accessed but not defined: %s", name));
  }

  struct Flag {
    std::string name, defaultValue, help;
    bool operator==(const Flag&) const = default;
  };
  std::vector<Flag> defined;
  std::map<std::string, std::string> values;
};

FlagMap awsFlags(const std::string& cluster, const std::string& region) {
  FlagMap flags;
  AddAWSFlags(flags);
  flags.values["cluster"] = cluster;
  flags.values["aws-sts-region"] = region;
  return flags;
}

TEST(AWSTokenFlags, DefinesTheTwoTextFlags) {
  FlagMap flags;
  AddAWSFlags(flags);
  const std::vector<FlagMap::Flag> expected = {
      {"cluster", "", "Name of the cluster for which token is created."},
      {"aws-sts-region", "", "Region for AWS STS endpoint."},
  };
  EXPECT_EQ(flags.defined, expected);
}

TEST(AWSTokenFlags, BothFlagsAreRequired) {
  struct Case {
    const char* name;
    std::string cluster;
    std::string region;
    std::string message;  // empty: parsed
  };
  const std::vector<Case> cases = {
      {"both given", "prod", "eu-west-1", ""},
      {"region missing", "prod", "", "\"aws-sts-region\" flag not specified"},
      {"cluster missing", "", "eu-west-1", "\"cluster\" flag not specified"},
      {"neither names cluster", "", "", "\"cluster\" flag not specified"},
  };
  const FixedClock clock(test::fixedTime());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FlagMap flags = awsFlags(c.cluster, c.region);
    const auto parsed = parseTokenFlags(flags);
    test::RecordingOfflineClient network;
    ProviderContext context;
    context.env = mapEnvironment({{"AWS_ACCESS_KEY_ID", "AKID"}, {"AWS_SECRET_ACCESS_KEY", "secret"}});
    context.clock = &clock;
    context.httpClient = [&network]() -> http::Client& { return network; };
    context.metadataClient = context.httpClient;
    const auto status = GenerateAWSExecCredentialStatus(flags, context);
    if (c.message.empty()) {
      ASSERT_TRUE(parsed) << parsed.error().message();
      EXPECT_EQ(parsed->clusterName, c.cluster);
      EXPECT_EQ(parsed->region, c.region);
      ASSERT_TRUE(status) << status.error().message();
      EXPECT_TRUE(status->token.starts_with(kTokenPrefix));
      EXPECT_EQ(status->expirationTimestamp, test::fixedTime() + std::chrono::seconds(840));
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().message(), c.message);
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), "unable to parse token flags " + c.message);
    }
    EXPECT_TRUE(network.requests.empty());
  }
}

// The login of user "alice" to cluster "prod", written to a kubeconfig in `dir`.
credentials::AWSConfig aliceAtProd(const test::TempDir& dir) {
  credentials::AWSConfig config;
  config.KubeConfigPath = dir.file("kubeconfig");
  config.User = "alice";
  config.ClusterName = "prod";
  return config;
}

TEST(MainAWS, WritesTheExecEntryWithoutAnyAwsCredentials) {
  test::TempDir dir;
  credentials::AWSConfig config = aliceAtProd(dir);
  config.ClusterServer = "https://127.0.0.1:6443";
  config.Region = "ap-south-1";
  config.CommandName = "/usr/local/bin/kubectl-orvane";
  std::ostringstream log;
  const FixedClock clock(test::fixedTime());
  Logger logger(log, clock);
  const auto done = MainAWS(config, logger);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_NE(log.str().find("Successfully generated kubeconfig for AWS\n"), std::string::npos) << log.str();

  const YAML::Node written = YAML::LoadFile(config.KubeConfigPath);
  EXPECT_EQ(written["current-context"].as<std::string>(), "prod-alice");
  const YAML::Node exec = written["users"][0]["user"]["exec"];
  EXPECT_EQ(written["users"][0]["name"].as<std::string>(), "alice");
  EXPECT_EQ(exec["command"].as<std::string>(), "/usr/local/bin/kubectl-orvane");
  EXPECT_EQ(exec["apiVersion"].as<std::string>(), "client.authentication.k8s.io/v1beta1");
  const std::vector<std::string> expectedArgs = {"token", "--cluster=prod", "--aws-sts-region=ap-south-1",
                                                 "--type=aws"};
  EXPECT_EQ(exec["args"].as<std::vector<std::string>>(), expectedArgs);
}

TEST(MainAWS, WrapsTheWritersFailure) {
  test::TempDir dir;
  credentials::AWSConfig config = aliceAtProd(dir);
  std::ostringstream log;
  const FixedClock clock(test::fixedTime());
  Logger logger(log, clock);
  const auto done = MainAWS(config, logger);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(),
            "failed to generate AWS kubeconfig file: invalid AWS configuration when editing kubeconfig: "
            "command name not present");
  ASSERT_NE(done.error().cause(), nullptr);
  EXPECT_EQ(done.error().cause()->message(),
            "invalid AWS configuration when editing kubeconfig: command name not present");
  EXPECT_EQ(log.str(), "");
  EXPECT_FALSE(files::readFile(config.KubeConfigPath));
}

}  // namespace
}  // namespace orvane::aws
