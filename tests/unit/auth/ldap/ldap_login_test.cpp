/*
 * Checks the LDAP login from its configuration to the kubeconfig it writes. The fixture supplies
 * one complete configuration that points into a temporary directory, and a logger that writes to a
 * string. The tests of the login itself pass mainLDAPWithSTSFunc a lambda as the token exchange,
 * so they see what it was given and choose what it returns; the last one has that lambda call
 * sts::STSToken against a peer started by the test. Results are then read back from the
 * kubeconfig, the log text and the peer's recorded events.
 */
#include "auth/ldap/ldap_login.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/base64.hpp"
#include "platform/clock.hpp"
#include "support/api_server_peer.hpp"
#include "support/temp_dir.hpp"
#include "support/test_environment.hpp"

namespace orvane::auth::ldap {
namespace {

// The double quotes must be escaped in JSON, so a bearer token glued together without escaping
// would not parse back to this value.
constexpr const char* kPassword = "s3cr&t \"pw\"";

class LDAPLoginTest : public ::testing::Test {
 protected:
  // The values are positional, so they have to follow the field order of LDAPLoginConfig. Each
  // call returns a new value, which lets a test change one field without affecting another case.
  LDAPLoginConfig config() const {
    return {"prod",
            "https://api.prod:6443",
            "alice",
            "alice",
            kPassword,
            "https://api.prod:6443",
            "ldap.prod:636",
            dir_ + "/kubeconfig",
            "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"};
  }

  // The user entry named `name` of the kubeconfig written.
  YAML::Node userEntry(const std::string& path, const std::string& name) const {
    const YAML::Node doc = YAML::LoadFile(path);
    for (const auto& user : doc["users"]) {
      if (user["name"].as<std::string>() == name) return user["user"];
    }
    // An empty node is not a map, so a caller that checks IsMap() fails there instead of reading a
    // missing token.
    return {};
  }

  // Declaration order matters from here on: dir_ is initialized from temp_, and logger_ from log_
  // and clock_.
  orvane::testing::TempDir temp_{"orvane-ldap"};
  std::string dir_ = temp_.path().string();
  std::ostringstream log_;
  FixedClock clock_{std::chrono::system_clock::time_point{}};
  Logger logger_{log_, clock_};
};

TEST_F(LDAPLoginTest, BearerTokenIsBase64OfTheCredentialsAsCompactJSON) {
  auto token = createLDAPBearerToken(config());
  ASSERT_TRUE(token.has_value());
  auto json = base64::decode(*token);
  ASSERT_TRUE(json.has_value());
  // ordered_json keeps the keys in the order of the text. The plain json type would sort them, and
  // the key comparison below would no longer check the order written.
  const auto decoded = nlohmann::ordered_json::parse(*json);
  // Compact: the text is exactly the compact rendering of what it holds.
  EXPECT_EQ(*json, decoded.dump());
  std::vector<std::string> keys;
  for (const auto& [key, value] : decoded.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"user", "password", "ldaphost", "audience"}));
  EXPECT_EQ(decoded["user"], "alice");
  EXPECT_EQ(decoded["password"], kPassword);
  EXPECT_EQ(decoded["ldaphost"], "ldap.prod:636");
  EXPECT_EQ(decoded["audience"], "https://api.prod:6443");
}

TEST_F(LDAPLoginTest, MissingCredentialFailsBeforeAnyExchange) {
  // Pointers to members let one loop blank each required field in turn while the other three stay
  // filled.
  const std::vector<std::pair<const char*, std::string LDAPLoginConfig::*>> fields = {
      {"user name", &LDAPLoginConfig::LDAPUserName},
      {"password", &LDAPLoginConfig::LDAPPassword},
      {"audience", &LDAPLoginConfig::Audience},
      {"host", &LDAPLoginConfig::LDAPHost},
  };
  for (const auto& [name, field] : fields) {
    SCOPED_TRACE(name);
    LDAPLoginConfig input = config();
    input.*field = "";
    int exchanges = 0;
    auto result = mainLDAPWithSTSFunc(
        input,
        [&](const sts::STSParams&) -> Result<sts::STSTokenResult> {
          // Counting the calls shows that the check comes before the exchange and not only before
          // the write.
          ++exchanges;
          return sts::STSTokenResult{"t", 1};
        },
        logger_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(
        result.error().message(),
        "unable to create bearer token: username, password, audience, and host must be specified to create "
        "ldap bearer token");
    EXPECT_EQ(exchanges, 0);
    EXPECT_FALSE(std::filesystem::exists(input.KubeConfig));
  }
}

TEST_F(LDAPLoginTest, WritesTheIssuedTokenAndTellsWhenItExpires) {
  struct Case {
    const char* name;
    std::int32_t lifetime;
    std::string logged;
  };
  // 3725 seconds are 3600 + 2 * 60 + 5, hence 1 hour, 2 minutes and 5 seconds. With a lifetime of
  // 0 no unit is printed, which leaves "expires in ." as the exact text.
  const std::vector<Case> cases = {
      {"an hour and some", 3725,
       "LDAP login successful.\nRe-login after the token in the kubeconfig expires in 1 hr(s) 2 min(s) 5 "
       "sec(s).\n"},
      {"no lifetime", 0, "LDAP login successful.\nRe-login after the token in the kubeconfig expires in .\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share the fixture's log, so the text of the earlier one is dropped first.
    log_.str("");
    const LDAPLoginConfig input = config();
    std::optional<sts::STSParams> seen;
    auto result = mainLDAPWithSTSFunc(
        input,
        [&](const sts::STSParams& params) -> Result<sts::STSTokenResult> {
          seen = params;
          // The token text contains the lifetime, so the two cases issue different tokens. Both
          // write the same path, and a token left there by the first case would not satisfy the
          // second.
          return sts::STSTokenResult{"issued-" + std::to_string(c.lifetime), c.lifetime};
        },
        logger_);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->Audience, input.Audience);
    EXPECT_EQ(seen->SubjectToken, createLDAPBearerToken(input).value());
    EXPECT_EQ(seen->SubjectTokenType, "urn:brovia:params:oauth:token-type:ldap");
    EXPECT_EQ(seen->CACert, input.ClusterCACert);
    // The logger prefixes the time; the message follows it.
    const std::string logged = log_.str();
    // Without this guard the subtraction below would wrap around for a short log, and substr would
    // throw.
    ASSERT_GE(logged.size(), c.logged.size());
    EXPECT_EQ(logged.substr(logged.size() - c.logged.size()), c.logged);
    const YAML::Node user = userEntry(input.KubeConfig, "alice");
    ASSERT_TRUE(user.IsMap());
    EXPECT_EQ(user["token"].as<std::string>(), "issued-" + std::to_string(c.lifetime));
    EXPECT_EQ(user.size(), 1u) << "the token only: nothing that refreshes it";
    const std::string file = (std::ostringstream() << std::ifstream(input.KubeConfig).rdbuf()).str();
    // Neither the password nor the bearer token, which is only an encoding of it, may reach the
    // file.
    EXPECT_EQ(file.find(kPassword), std::string::npos);
    EXPECT_EQ(file.find(createLDAPBearerToken(input).value()), std::string::npos);
  }
}

TEST_F(LDAPLoginTest, FailuresAfterTheBearerTokenKeepThePasswordOut) {
  struct Case {
    const char* name;
    std::string kubeconfig;  // relative to the test directory
    Result<sts::STSTokenResult> exchanged;
    std::string error;  // exact, or the prefix when the rest is the writer's
    bool prefixOnly;
  };
  // A plain file where the second case needs a directory makes the kubeconfig path below it
  // impossible to create.
  ASSERT_TRUE(std::ofstream(dir_ + "/not-a-directory").good());
  const std::vector<Case> cases = {
      {"exchange failure returned unchanged", "kubeconfig", fail("could not obtain an STS token: denied"),
       "could not obtain an STS token: denied", false},
      {"kubeconfig cannot be written", "not-a-directory/kubeconfig", sts::STSTokenResult{"issued", 60},
       "failed to generate LDAP kubeconfig file: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LDAPLoginConfig input = config();
    input.KubeConfig = dir_ + "/" + c.kubeconfig;
    auto result = mainLDAPWithSTSFunc(
        input, [&](const sts::STSParams&) { return c.exchanged; }, logger_);
    ASSERT_FALSE(result.has_value());
    const std::string& message = result.error().message();
    if (c.prefixOnly) {
      EXPECT_TRUE(message.starts_with(c.error)) << message;
      // Something has to follow the prefix, so that the user also learns why the write failed.
      EXPECT_GT(message.size(), c.error.size());
    } else {
      EXPECT_EQ(message, c.error);
    }
    EXPECT_EQ(message.find(kPassword), std::string::npos);
    // Neither case may log the success message, so the log stays empty across both without being
    // cleared.
    EXPECT_EQ(log_.str(), "");
    EXPECT_FALSE(std::filesystem::exists(input.KubeConfig));
  }
}

TEST_F(LDAPLoginTest, LogsInThroughTheClustersTokenService) {
  sts::testing::PeerOptions options;
  options.endpointsJson = sts::testing::endpointsWithPods({"qen-0"});
  options.token = "";  // the audience, and so the bearer token, holds the peer's own address
  sts::testing::ApiServerPeer peer(options);
  ASSERT_TRUE(peer.started());
  LDAPLoginConfig input = config();
  // Audience, server and CA all come from the running peer. The bearer token contains the
  // audience, so it must be computed from this changed input and not from config().
  input.Audience = peer.server();
  input.ClusterServer = peer.server();
  input.ClusterCACert = peer.caPem();
  auto result = mainLDAPWithSTSFunc(
      input,
      [](const sts::STSParams& params) {
        return sts::STSToken(params, secureRandom(), orvane::testing::testEnvironment().makeHttpClient);
      },
      logger_);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_NE(
      log_.str().find("Re-login after the token in the kubeconfig expires in 1 hr(s) 2 min(s) 5 sec(s).\n"),
      std::string::npos)
      << log_.str();
  EXPECT_EQ(userEntry(input.KubeConfig, "alice")["token"].as<std::string>(), "issued-token");
  // Stopping the peer hands over the events it recorded, which are examined from here on.
  const auto events = peer.stop();
  // The tunnel presented the LDAP bearer token to the API server, and the
  // token service received it as the subject token.
  const std::string bearer = createLDAPBearerToken(input).value();
  // The checks inside the loop run only for matching events. These flags make the test fail when
  // such an event never came.
  bool sawEndpoints = false;
  bool sawRequest = false;
  for (const auto& event : events) {
    if (event["event"] == "endpoints") {
      sawEndpoints = true;
      EXPECT_EQ(event["authorization"], "Bearer " + bearer);
    }
    if (event["event"] == "sts-request") {
      sawRequest = true;
      // The event carries the request body as a string, so it needs a second parse.
      const auto body = nlohmann::json::parse(event["body"].get<std::string>());
      EXPECT_EQ(body["subjectToken"], bearer);
      EXPECT_EQ(body["subjectTokenType"], "urn:brovia:params:oauth:token-type:ldap");
      EXPECT_EQ(body["audience"], peer.server());
    }
  }
  EXPECT_TRUE(sawEndpoints);
  EXPECT_TRUE(sawRequest);
}

}  // namespace
}  // namespace orvane::auth::ldap
