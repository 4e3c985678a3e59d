// The AWS token as the cluster sees it: decoded, checked, and its signature
// recomputed by an independent implementation.
#include "auth/aws/aws_token.hpp"

#include <gtest/gtest.h>

#include <set>

#include "auth/aws/sigv4.hpp"
#include "aws_test_support.hpp"
#include "platform/base64.hpp"

namespace orvane::aws {
namespace {

using test::fixedTime;

ProviderContext offlineContext(std::map<std::string, std::string> env, const Clock& clock,
                               test::RecordingOfflineClient& network) {
  ProviderContext context;
  context.env = mapEnvironment(std::move(env));
  context.clock = &clock;
  context.httpClient = [&network]() -> http::Client& { return network; };
  context.metadataClient = [&network]() -> http::Client& { return network; };
  context.processes = &systemProcessRunner();
  return context;
}

// The cluster's checks of a token, then the referee's signature for the same
// request; returns the decoded URL.
test::PresignedUrl verifyAsTheCluster(const std::string& token, const std::string& cluster,
                                      const std::string& region, const std::string& expectedHost,
                                      const Credentials& credentials) {
  EXPECT_TRUE(token.starts_with(kTokenPrefix)) << token;
  const std::string encoded = token.substr(kTokenPrefix.size());
  EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  const auto decoded = base64::decode(encoded, base64::kRawURLEncoding);
  EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().message());
  if (!decoded) return {};
  const auto url = test::parsePresignedUrl(*decoded);
  EXPECT_EQ(url.scheme, "https");
  EXPECT_EQ(url.host, expectedHost);
  EXPECT_EQ(url.path, "/");
  const std::string date = amzDate(fixedTime());
  std::map<std::string, std::string> expected = {
      {"Action", "GetCallerIdentity"},
      {"Version", "2011-06-15"},
      {"X-Amz-Algorithm", "AWS4-HMAC-SHA256"},
      {"X-Amz-Credential",
       credentials.accessKeyId + "/" + date.substr(0, 8) + "/" + region + "/sts/aws4_request"},
      {"X-Amz-Date", date},
      {"X-Amz-Expires", "900"},
      {"X-Amz-SignedHeaders", "host;x-k8s-aws-id"},
  };
  if (!credentials.sessionToken.empty()) expected["X-Amz-Security-Token"] = credentials.sessionToken;
  auto withoutSignature = url.query;
  withoutSignature.erase("X-Amz-Signature");
  EXPECT_EQ(withoutSignature, expected);
  EXPECT_EQ(url.query.count("X-Amz-Signature"), 1u);

  const std::string referee =
      test::refereePresign({expectedHost,
                            {{"Action", "GetCallerIdentity"}, {"Version", "2011-06-15"}},
                            {{"x-k8s-aws-id", cluster}},
                            region,
                            "sts",
                            date,
                            900,
                            credentials});
  const auto refereeUrl = test::parsePresignedUrl(referee);
  EXPECT_EQ(refereeUrl.query, url.query) << "referee: " << referee << "\nours: " << *decoded;
  return url;
}

TEST(AWSToken, IsAPresignedCallerIdentityRequestTheRefereeAgreesWith) {
  struct Case {
    const char* name;
    std::string cluster;
    std::string region;
    std::string expectedHost;
    std::string sessionToken;
  };
  const std::vector<Case> cases = {
      {"commercial region", "prod", "us-east-1", "sts.us-east-1.amazonaws.com", ""},
      {"China partition", "prod", "cn-north-1", "sts.cn-north-1.amazonaws.com.cn", ""},
      {"GovCloud with session token", "gov", "us-gov-west-1", "sts.us-gov-west-1.amazonaws.com",
       "FwoGZXIvYXdzEJr//////////wEaDM+token/with=padding"},
      {"cluster name needing escapes", "team a/prod ä", "eu-west-1", "sts.eu-west-1.amazonaws.com", ""},
  };
  const FixedClock clock(fixedTime());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env = {
        {"AWS_ACCESS_KEY_ID", "AKIAIOSFODNN7EXAMPLE"},
        {"AWS_SECRET_ACCESS_KEY", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"}};
    if (!c.sessionToken.empty()) env["AWS_SESSION_TOKEN"] = c.sessionToken;
    test::RecordingOfflineClient network;
    const auto status = AWSExecCredentialStatus(c.cluster, c.region, offlineContext(env, clock, network));
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(status->expirationTimestamp, fixedTime() + std::chrono::minutes(14));
    EXPECT_TRUE(network.requests.empty()) << "the token builder sent " << network.requests.front().url;
    verifyAsTheCluster(
        status->token, c.cluster, c.region, c.expectedHost,
        {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", c.sessionToken, {}, ""});
  }
}

TEST(AWSToken, EveryCallSignsAnewAtTheCurrentTime) {
  const std::map<std::string, std::string> env = {{"AWS_ACCESS_KEY_ID", "AKID"},
                                                  {"AWS_SECRET_ACCESS_KEY", "secret"}};
  FixedClock clock(fixedTime());
  test::RecordingOfflineClient network;
  const auto first = AWSExecCredentialStatus("prod", "us-east-1", offlineContext(env, clock, network));
  clock.advance(std::chrono::seconds(1));
  const auto second = AWSExecCredentialStatus("prod", "us-east-1", offlineContext(env, clock, network));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->token, second->token);
  EXPECT_EQ(*second->expirationTimestamp - *first->expirationTimestamp, std::chrono::seconds(1));
}

TEST(AWSToken, FailuresNameTheStepThatFailed) {
  struct Case {
    const char* name;
    std::string region;
    std::map<std::string, std::string> env;
    std::string messageStart;
    std::string messagePart;
  };
  test::TempDir home;
  const std::string emptyHome = home.path();
  const std::vector<Case> cases = {
      {"region that is not a DNS label",
       "us-east-1.example.com/x",
       {{"AWS_ACCESS_KEY_ID", "AKID"}, {"AWS_SECRET_ACCESS_KEY", "secret"}},
       "unable to create a session: ",
       "invalid AWS region \"us-east-1.example.com/x\""},
      {"named profile missing",
       "us-east-1",
       {{"HOME", emptyHome}, {"AWS_PROFILE", "nosuch"}, {"AWS_EC2_METADATA_DISABLED", "true"}},
       "unable to create a session: ",
       "the AWS profile \"nosuch\" does not exist"},
      {"no credentials anywhere",
       "us-east-1",
       {{"HOME", emptyHome}, {"AWS_EC2_METADATA_DISABLED", "true"}},
       "unable to presign STS request: ",
       "no AWS credentials found"},
      {"half of the environment keys",
       "us-east-1",
       {{"HOME", emptyHome}, {"AWS_ACCESS_KEY_ID", "AKID"}},
       "unable to presign STS request: ",
       "AWS_SECRET_ACCESS_KEY is not"},
  };
  const FixedClock clock(fixedTime());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RecordingOfflineClient network;
    const auto status = AWSExecCredentialStatus("prod", c.region, offlineContext(c.env, clock, network));
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().message().starts_with(c.messageStart)) << status.error().message();
    EXPECT_NE(status.error().message().find(c.messagePart), std::string::npos) << status.error().message();
    EXPECT_TRUE(network.requests.empty());
  }
}

TEST(AWSToken, EnvironmentKeysNeedNoSharedFiles) {
  test::TempDir dir;
  const std::string broken = dir.write("config", "not an ini file\n");
  const FixedClock clock(fixedTime());
  std::map<std::string, std::string> env = {
      {"HOME", dir.path()}, {"AWS_CONFIG_FILE", broken}, {"AWS_EC2_METADATA_DISABLED", "true"}};
  test::RecordingOfflineClient network;
  const auto withoutKeys = AWSExecCredentialStatus("prod", "us-east-1", offlineContext(env, clock, network));
  ASSERT_FALSE(withoutKeys);
  EXPECT_EQ(withoutKeys.error().message(),
            "unable to create a session: unable to parse " + broken + ": line 1: expected \"key = value\"");
  env["AWS_ACCESS_KEY_ID"] = "AKID";
  env["AWS_SECRET_ACCESS_KEY"] = "secret";
  const auto withKeys = AWSExecCredentialStatus("prod", "us-east-1", offlineContext(env, clock, network));
  EXPECT_TRUE(withKeys) << withKeys.error().message();
}

}  // namespace
}  // namespace orvane::aws
