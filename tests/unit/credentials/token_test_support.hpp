// Shared pieces of the token engine tests: unsigned ID tokens with chosen
// claims, a flag set in memory, and a token-source factory that records what
// it was asked.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "credentials/kubeconfig_out.hpp"
#include "credentials/oidc_token.hpp"
#include "credentials/token_engine.hpp"
#include "kubeconfig/config.hpp"
#include "platform/base64.hpp"
#include "platform/format.hpp"

namespace orvane::credentials::testing {

// 2026-01-01T00:00:00Z: the fixed "now" of the tests.
inline const std::chrono::sys_seconds kNow{std::chrono::seconds(1767225600)};

// The token engine's environment in a test: the clock `clock`, and a refresh
// that never waits for another process's refresh of the same entry.
inline TokenEngineEnvironment engineEnvironment(const Clock& clock) {
  TokenEngineEnvironment environment;
  environment.clock = &clock;
  environment.refreshLockWait = std::chrono::milliseconds(0);
  return environment;
}

// An unsigned compact JWT with `claims`.
inline std::string jwtWithClaims(const nlohmann::json& claims) {
  return base64::encode(R"({"alg":"RS256","typ":"JWT"})", base64::kRawURLEncoding) + "." +
         base64::encode(claims.dump(), base64::kRawURLEncoding) + "." +
         base64::encode("signature", base64::kRawURLEncoding);
}

// An ID token for `subject` that expires `lifetime` after kNow.
inline std::string idTokenExpiringIn(std::chrono::seconds lifetime, const std::string& subject = "alice") {
  return jwtWithClaims({{"sub", subject}, {"exp", (kNow + lifetime).time_since_epoch().count()}});
}

// The OIDC token settings kubectl passes for user "alice" of client
// "kubectl": `idToken` from `issuer`, refresh token "refresh-1".
inline tokenOIDCConfig aliceSettings(const std::string& idToken, const std::string& issuer,
                                     const std::string& clientSecret,
                                     const std::string& kubeconfigPath = "") {
  tokenOIDCConfig config;
  config.idToken = idToken;
  config.refreshToken = "refresh-1";
  config.clientID = "kubectl";
  config.clientSecret = clientSecret;
  config.issuerURI = issuer;
  config.kubeConfigPath = kubeconfigPath;
  config.user = "alice";
  return config;
}

// The kubeconfig write of a login that left the tokens of `settings`: its
// file, user, client, issuer, ID token and refresh token.
inline OIDCOutConfig loginEntry(const tokenOIDCConfig& settings) {
  OIDCOutConfig out;
  out.KubeConfigPath = settings.kubeConfigPath;
  out.User = settings.user;
  out.ClientID = settings.clientID;
  out.ClientSecret = settings.clientSecret;
  out.IssuerURL = settings.issuerURI;
  out.RawIDToken = settings.idToken;
  OAuth2Token token;
  token.RefreshToken = settings.refreshToken;
  out.OAuth2Token = token;
  return out;
}

// The body of user "alice" in the kubeconfig at `path` (a test failure when
// the file cannot be read); null when there is no such user.
inline nlohmann::json aliceUserEntry(const std::string& path) {
  kubeconfig::PathOptions paths;
  paths.explicitFile = path;
  auto config = kubeconfig::loadConfig(paths);
  EXPECT_TRUE(config.has_value()) << config.error().message();
  if (!config || !config->users.contains("alice")) return nullptr;
  return config->users.at("alice").body;
}

// The token command's flags in memory: defined ones keep their definition
// order; values set by the test.
class MemoryFlags final : public FlagAccess {
 public:
  struct Definition {
    std::string name;
    bool isInt64 = false;
    std::string help;
  };

  void addString(std::string name, std::string defaultValue, std::string help) override {
    definitions_.push_back({name, false, std::move(help)});
    text_[std::move(name)] = std::move(defaultValue);
  }
  void addInt64(std::string name, std::int64_t defaultValue, std::string help) override {
    definitions_.push_back({name, true, std::move(help)});
    numbers_[std::move(name)] = defaultValue;
  }
  Result<std::string> getString(std::string_view name) const override {
    const auto found = text_.find(std::string(name));
    if (found == text_.end()) return fail(format("flag accessed but not defined: %s", name));
    return found->second;
  }
  Result<std::int64_t> getInt64(std::string_view name) const override {
    const auto found = numbers_.find(std::string(name));
    if (found == numbers_.end()) return fail(format("flag accessed but not defined: %s", name));
    return found->second;
  }

  void set(const std::string& name, std::string value) { text_.at(name) = std::move(value); }
  void setNumber(const std::string& name, std::int64_t value) { numbers_.at(name) = value; }
  const std::vector<Definition>& definitions() const { return definitions_; }

 private:
  std::vector<Definition> definitions_;
  std::map<std::string, std::string> text_;
  std::map<std::string, std::int64_t> numbers_;
};

// A factory whose sources answer with `answer` and remember what they were made from.
class RecordingFactory {
 public:
  struct Call {
    std::chrono::sys_seconds heldExpiry;
    tokenOIDCConfig config;
  };

  explicit RecordingFactory(Result<oidc::Token> answer) : answer_(std::move(answer)) {}

  TokenSourceFactory factory() {
    return [this](std::chrono::sys_seconds heldExpiry,
                  const tokenOIDCConfig& config) -> Result<std::unique_ptr<TokenSource>> {
      calls_.push_back({heldExpiry, config});
      return std::make_unique<Source>(answer_);
    };
  }
  const std::vector<Call>& calls() const { return calls_; }

 private:
  class Source final : public TokenSource {
   public:
    explicit Source(Result<oidc::Token> answer) : answer_(std::move(answer)) {}
    Result<oidc::Token> token() override { return answer_; }

   private:
    Result<oidc::Token> answer_;
  };

  Result<oidc::Token> answer_;
  std::vector<Call> calls_;
};

// A refresh answer carrying `idToken`, `accessToken` and `refreshToken`, the
// access token valid for `lifetime` after kNow.
inline oidc::Token refreshAnswer(const std::string& idToken, const std::string& accessToken,
                                 const std::string& refreshToken, std::chrono::seconds lifetime) {
  oidc::Token token;
  token.accessToken = accessToken;
  token.refreshToken = refreshToken;
  token.tokenType = "Bearer";
  token.expiry = std::chrono::system_clock::time_point(kNow + lifetime);
  token.raw = {{"access_token", accessToken}, {"id_token", idToken}, {"token_type", "Bearer"}};
  if (!refreshToken.empty()) token.raw["refresh_token"] = refreshToken;
  return token;
}

}  // namespace orvane::credentials::testing
