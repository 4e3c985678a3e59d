// The credential chain against shared files and loopback fakes of STS, the
// SSO portal, the container endpoint and the instance metadata service.
#include "auth/aws/credential_chain.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "auth/aws/provider_context.hpp"
#include "auth/aws/sso_provider.hpp"
#include "aws_test_support.hpp"
#include "fake_aws.hpp"
#include "support/https_test_server.hpp"
#include "support/test_environment.hpp"

namespace orvane::aws {
namespace {

using test::FakeAws;
using test::stsAnswer;

class CredentialChainTest : public ::testing::Test {
 protected:
  CredentialChainTest() : clock_(test::fixedTime()), client_(http::makeClient({})) {
    env_ = {{"HOME", home_.path()},
            {"AWS_ENDPOINT_URL", fake_.base()},
            {"AWS_EC2_METADATA_SERVICE_ENDPOINT", fake_.base()},
            {"AWS_EC2_METADATA_DISABLED", "true"}};
  }

  Result<Credentials> resolve() {
    ProviderContext context;
    context.env = mapEnvironment(env_);
    context.clock = &clock_;
    context.httpClient = [this]() -> http::Client& { return *client_; };
    context.metadataClient = [this]() -> http::Client& { return *client_; };
    context.processes = &systemProcessRunner();
    context.region = "us-east-1";
    TRY_ASSIGN(const AwsSession session, makeSession(std::move(context)));
    return resolveCredentials(session);
  }

  void expectKey(const std::string& accessKeyId, const std::string& source) {
    const auto credentials = resolve();
    ASSERT_TRUE(credentials) << credentials.error().message();
    EXPECT_EQ(credentials->accessKeyId, accessKeyId);
    EXPECT_EQ(credentials->source, source);
  }

  void expectError(const std::string& part) {
    const auto credentials = resolve();
    ASSERT_FALSE(credentials) << "got " << credentials->accessKeyId;
    EXPECT_NE(credentials.error().message().find(part), std::string::npos) << credentials.error().message();
  }

  test::TempDir home_;
  FakeAws fake_;
  FixedClock clock_;
  std::unique_ptr<http::Client> client_;
  std::map<std::string, std::string> env_;
};

TEST_F(CredentialChainTest, PrecedenceOfEnvironmentProfilesAndFiles) {
  home_.write(".aws/credentials",
              "[default]\naws_access_key_id = CRED_DEFAULT\naws_secret_access_key = s\n"
              "[work]\naws_access_key_id = CRED_WORK\naws_secret_access_key = s\n");
  home_.write(".aws/config",
              "[default]\naws_access_key_id = CONF_DEFAULT\naws_secret_access_key = s\n"
              "[profile work]\naws_access_key_id = CONF_WORK\naws_secret_access_key = s\n"
              "[profile confonly]\naws_access_key_id = CONF_ONLY\naws_secret_access_key = s\n");
  struct Case {
    const char* name;
    std::map<std::string, std::string> extra;
    std::string key;
    std::string source;
  };
  const std::vector<Case> cases = {
      {"environment beats files",
       {{"AWS_ACCESS_KEY_ID", "ENV"}, {"AWS_SECRET_ACCESS_KEY", "s"}, {"AWS_PROFILE", "work"}},
       "ENV",
       "environment"},
      {"credentials file beats config file", {}, "CRED_DEFAULT", "shared files"},
      {"named profile beats default", {{"AWS_PROFILE", "work"}}, "CRED_WORK", "shared files"},
      {"AWS_DEFAULT_PROFILE when AWS_PROFILE is unset",
       {{"AWS_DEFAULT_PROFILE", "confonly"}},
       "CONF_ONLY",
       "shared files"},
  };
  const auto base = env_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_ = base;
    env_.insert(c.extra.begin(), c.extra.end());
    expectKey(c.key, c.source);
  }
  EXPECT_TRUE(fake_.seen().empty());
}

TEST_F(CredentialChainTest, ProfileMistakesAreReported) {
  home_.write(
      ".aws/config",
      "[profile halfkeys]\naws_access_key_id = A\n"
      "[profile orphan]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = gone\n"
      "[profile loop1]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = loop2\n"
      "[profile loop2]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = loop1\n"
      "[profile bare]\nrole_arn = arn:aws:iam::1:role/r\n"
      "[profile both]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = x\ncredential_source = "
      "Environment\n"
      "[profile magic]\nrole_arn = arn:aws:iam::1:role/r\ncredential_source = Magic\n"
      "[profile keys]\naws_access_key_id = A\naws_secret_access_key = s\n"
      "[profile longrole]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = keys\nduration_seconds = 1h\n"
      "[profile nosession]\nsso_session = nope\nsso_account_id = 1\nsso_role_name = r\n"
      "[profile noaccount]\nsso_start_url = https://x.awsapps.com/start\nsso_region = us-east-1\n"
      "sso_role_name = r\n"
      "[profile nocache]\nsso_start_url = https://x.awsapps.com/start\nsso_region = us-east-1\n"
      "sso_account_id = 1\nsso_role_name = r\n");
  struct Case {
    std::string profile;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing", "the AWS profile \"missing\" does not exist"},
      {"halfkeys", "profile \"halfkeys\" has only one of aws_access_key_id and aws_secret_access_key"},
      {"orphan", "the source_profile \"gone\" of profile \"orphan\" does not exist"},
      {"loop1", "form a loop"},
      {"bare", "has role_arn but no source_profile, credential_source or web_identity_token_file"},
      {"both", "has both source_profile and credential_source"},
      {"magic", "profile \"magic\": unknown credential_source \"Magic\""},
      {"longrole", "profile \"longrole\": duration_seconds \"1h\" is not a positive number"},
      {"nosession", "the sso-session \"nope\" does not exist"},
      {"noaccount", "SSO credentials of profile \"noaccount\": sso_account_id is not set"},
      {"nocache", "no cached SSO token; run \"aws sso login --profile nocache\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    env_["AWS_PROFILE"] = c.profile;
    expectError(c.message);
  }
  EXPECT_TRUE(fake_.seen().empty());
}

TEST_F(CredentialChainTest, AssumesTheRoleWithTheSourceProfileSigning) {
  home_.write(".aws/credentials",
              "[base]\naws_access_key_id = BASEKEY\naws_secret_access_key = base-secret\n");
  home_.write(".aws/config",
              "[profile admin]\nrole_arn = arn:aws:iam::123:role/admin\nsource_profile = base\n"
              "role_session_name = me\nexternal_id = ext-1\nduration_seconds = 1800\n");
  env_["AWS_PROFILE"] = "admin";
  fake_.answer("sts", 200, stsAnswer("AssumeRole", "ROLEKEY"));
  const auto credentials = resolve();
  ASSERT_TRUE(credentials) << credentials.error().message();
  EXPECT_EQ(credentials->accessKeyId, "ROLEKEY");
  EXPECT_EQ(credentials->secretAccessKey, "role&secret");
  EXPECT_EQ(credentials->sessionToken, "role-token");
  EXPECT_EQ(credentials->expiration, parseTimestamp("2024-03-01T13:34:56Z").value());

  auto seen = fake_.seen();
  ASSERT_EQ(seen.size(), 1u);
  const std::map<std::string, std::string> form = {
      {"Action", "AssumeRole"},  {"Version", "2011-06-15"}, {"RoleArn", "arn:aws:iam::123:role/admin"},
      {"RoleSessionName", "me"}, {"ExternalId", "ext-1"},   {"DurationSeconds", "1800"}};
  EXPECT_EQ(seen[0].params, form);
  EXPECT_TRUE(seen[0].headers["Authorization"].starts_with(
      "AWS4-HMAC-SHA256 Credential=BASEKEY/20240301/us-east-1/sts/aws4_request, "
      "SignedHeaders=content-type;host;x-amz-date, Signature="))
      << seen[0].headers["Authorization"];
  EXPECT_EQ(seen[0].headers["X-Amz-Date"], "20240301T123456Z");

  fake_.answer("sts", 403,
               "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code>"
               "<Message>not &lt;allowed&gt;</Message></Error></ErrorResponse>");
  expectError("AssumeRole of arn:aws:iam::123:role/admin failed: AccessDenied: not <allowed>");
}

TEST_F(CredentialChainTest, WebIdentityFromTheEnvironmentOrTheProfile) {
  const std::string tokenFile = home_.write("token", "oidc.jwt.value\n");
  fake_.answer("sts", 200, stsAnswer("AssumeRoleWithWebIdentity", "WEBKEY"));
  struct Case {
    const char* name;
    std::map<std::string, std::string> extra;
    std::string role;
    std::string sessionName;
  };
  home_.write(".aws/config", "[profile pod]\nrole_arn = arn:aws:iam::1:role/pod\nweb_identity_token_file = " +
                                 tokenFile + "\nrole_session_name = pod-session\n");
  const std::vector<Case> cases = {
      {"environment",
       {{"AWS_WEB_IDENTITY_TOKEN_FILE", tokenFile}, {"AWS_ROLE_ARN", "arn:aws:iam::1:role/env"}},
       "arn:aws:iam::1:role/env",
       "kubectl-orvane-1709296496"},
      {"profile", {{"AWS_PROFILE", "pod"}}, "arn:aws:iam::1:role/pod", "pod-session"},
  };
  const auto base = env_;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    env_ = base;
    env_.insert(cases[i].extra.begin(), cases[i].extra.end());
    expectKey("WEBKEY", "AssumeRoleWithWebIdentity");
    auto seen = fake_.seen();
    ASSERT_EQ(seen.size(), i + 1);
    EXPECT_EQ(seen[i].params["Action"], "AssumeRoleWithWebIdentity");
    EXPECT_EQ(seen[i].params["WebIdentityToken"], "oidc.jwt.value");
    EXPECT_EQ(seen[i].params["RoleArn"], cases[i].role);
    EXPECT_EQ(seen[i].params["RoleSessionName"], cases[i].sessionName);
    EXPECT_EQ(seen[i].headers.count("Authorization"), 0u);
  }
}

TEST_F(CredentialChainTest, SsoProfileUsesTheCachedTokenAtThePortal) {
  home_.write(".aws/config",
              "[profile sso]\nsso_session = corp\nsso_account_id = 111122223333\nsso_role_name = Dev Role\n"
              "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = eu-west-1\n"
              "[profile legacy]\nsso_start_url = https://old.awsapps.com/start\nsso_region = us-east-1\n"
              "sso_account_id = 1\nsso_role_name = r\n");
  home_.write(".aws/sso/cache/" + ssoCacheFileName("corp"),
              R"({"accessToken": "cached-bearer", "expiresAt": "2024-03-01T20:00:00Z"})");
  home_.write(".aws/sso/cache/" + ssoCacheFileName("https://old.awsapps.com/start"),
              R"({"accessToken": "old-bearer", "expiresAt": "2024-03-01T12:00:00Z"})");
  EXPECT_EQ(ssoCacheFileName("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d.json");
  fake_.answer("sso", 200,
               R"({"roleCredentials": {"accessKeyId": "SSOKEY", "secretAccessKey": "s", "sessionToken": "t",)"
               R"( "expiration": 1709300096000}})");
  env_["AWS_PROFILE"] = "sso";
  expectKey("SSOKEY", "sso");
  auto seen = fake_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers["x-amz-sso_bearer_token"], "cached-bearer");
  EXPECT_EQ(seen[0].params,
            (std::map<std::string, std::string>{{"account_id", "111122223333"}, {"role_name", "Dev Role"}}));

  env_["AWS_PROFILE"] = "legacy";
  expectError("the cached SSO token expired at 2024-03-01T12:00:00Z; run \"aws sso login --profile legacy\"");
  fake_.answer("sso", 401, R"({"message": "Session token not found or invalid"})");
  env_["AWS_PROFILE"] = "sso";
  expectError("the SSO session is no longer valid");
  EXPECT_EQ(fake_.seen().size(), 2u);
}

TEST_F(CredentialChainTest, ContainerEndpointWithItsAuthorizationToken) {
  fake_.answer("container", 200,
               R"({"AccessKeyId": "TASKKEY", "SecretAccessKey": "s", "Token": "t", )"
               R"("Expiration": "2024-03-01T18:00:00Z"})");
  const std::string tokenFile = home_.write("pod-token", "file-token\n");
  struct Case {
    const char* name;
    std::map<std::string, std::string> extra;
    std::string authorization;
  };
  const std::vector<Case> cases = {
      {"token from the variable", {{"AWS_CONTAINER_AUTHORIZATION_TOKEN", "var-token"}}, "var-token"},
      {"token file wins",
       {{"AWS_CONTAINER_AUTHORIZATION_TOKEN", "var-token"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", tokenFile}},
       "file-token"},
  };
  const auto base = env_;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    env_ = base;
    env_["AWS_CONTAINER_CREDENTIALS_FULL_URI"] = fake_.url("/creds");
    env_.insert(cases[i].extra.begin(), cases[i].extra.end());
    expectKey("TASKKEY", "container endpoint");
    auto seen = fake_.seen();
    ASSERT_EQ(seen.size(), i + 1);
    EXPECT_EQ(seen[i].headers["Authorization"], cases[i].authorization);
  }
  fake_.answer("container", 500, "boom");
  expectError("container credentials: the endpoint answered 500 Internal Server Error");
}

TEST_F(CredentialChainTest, ContainerEndpointOverPlainHttpMustStayLocal) {
  test::RecordingOfflineClient offline;
  ProviderContext context;
  context.env = mapEnvironment({{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://example.com/creds"}});
  context.clock = &clock_;
  context.metadataClient = [&offline]() -> http::Client& { return offline; };
  context.httpClient = context.metadataClient;
  context.processes = &systemProcessRunner();
  context.region = "us-east-1";
  const auto session = makeSession(std::move(context));
  ASSERT_TRUE(session);
  const auto credentials = resolveCredentials(*session);
  ASSERT_FALSE(credentials);
  EXPECT_NE(credentials.error().message().find("is not allowed"), std::string::npos)
      << credentials.error().message();
  EXPECT_TRUE(offline.requests.empty());
}

TEST_F(CredentialChainTest, InstanceMetadataWithSessionTokenOrWithout) {
  env_.erase("AWS_EC2_METADATA_DISABLED");
  fake_.answer("imds-role", 200, "node-role\n");
  fake_.answer("imds-creds", 200,
               R"({"Code": "Success", "AccessKeyId": "EC2KEY", "SecretAccessKey": "s", "Token": "t",)"
               R"( "Expiration": "2024-03-01T18:00:00Z"})");
  fake_.answer("imds-token", 200, "imds-session");
  expectKey("EC2KEY", "instance metadata");
  auto seen = fake_.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].headers["X-aws-ec2-metadata-token-ttl-seconds"], "21600");
  EXPECT_EQ(seen[1].headers["X-aws-ec2-metadata-token"], "imds-session");
  EXPECT_EQ(seen[2].path, "/latest/meta-data/iam/security-credentials/node-role");
  EXPECT_EQ(seen[2].headers["X-aws-ec2-metadata-token"], "imds-session");

  fake_.answer("imds-token", 405, "");
  expectKey("EC2KEY", "instance metadata");
  seen = fake_.seen();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[5].headers.count("X-aws-ec2-metadata-token"), 0u);

  env_["AWS_EC2_METADATA_V1_DISABLED"] = "true";
  expectError(
      "instance metadata service (instance metadata: no session token (405 Method Not Allowed) and IMDSv1 is "
      "disabled)");
  fake_.answer("imds-token", 403, "");
  expectError("instance metadata service (instance metadata: the token request was answered 403 Forbidden)");
}

TEST_F(CredentialChainTest, NothingAnywhereEndsWithNoCredentials) {
  // A metadata service that does not answer: a port nothing listens on.
  int closedPort = 0;
  {
    testing::HttpsTestServer gone;
    gone.start();
    closedPort = gone.port();
  }
  env_.erase("AWS_EC2_METADATA_DISABLED");
  env_["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = "http://127.0.0.1:" + std::to_string(closedPort);
  home_.write(".aws/config", "[default]\nregion = us-east-1\n");
  expectError("no AWS credentials found");
}

TEST(ProviderContextTest, MetadataClientIsMadeOnceByTheEnvironmentsMaker) {
  std::vector<http::ClientOptions> made;
  orvane::Environment environment = orvane::testing::testEnvironment();
  environment.makeHttpClient = [&made](http::ClientOptions options) {
    made.push_back(options);
    return orvane::testing::testEnvironment().makeHttpClient(std::move(options));
  };
  const ProviderContext context = providerContext(environment, "us-east-1");
  EXPECT_TRUE(made.empty());
  http::Client& first = context.metadataClient();
  const ProviderContext copy = context;
  EXPECT_EQ(&copy.metadataClient(), &first);
  // Off AWS the metadata addresses answer nothing: no proxy, a short connect, no redirects.
  ASSERT_EQ(made.size(), 1u);
  EXPECT_FALSE(made[0].useEnvironmentProxy);
  EXPECT_EQ(made[0].connectTimeoutSeconds, 1);
  EXPECT_EQ(made[0].maxRedirects, 0);
}

}  // namespace
}  // namespace orvane::aws
