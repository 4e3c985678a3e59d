// An OAuth 2.0 client (RFC 6749): authorization URLs, the authorization-code
// grant and the refresh grant at the provider's token endpoint.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/http_client.hpp"
#include "platform/oidc/device_authorization.hpp"
#include "platform/url.hpp"

namespace orvane::oidc {

// A token answer of the token endpoint.
struct Token {
  std::string accessToken;
  std::string tokenType;
  std::string refreshToken;
  // When the access token expires; the zero time when the answer gave none.
  std::chrono::system_clock::time_point expiry{};
  // Every field of the answer, "id_token" among them (a JSON object; the values
  // of a form-encoded answer are strings).
  nlohmann::json raw = nlohmann::json::object();

  // The answer's field `key`, or null when it has none.
  nlohmann::json extra(const std::string& key) const;
  // True when the access token is set and not within 10 seconds of its expiry.
  bool valid(std::chrono::system_clock::time_point now) const;
};

// An error answer of the token endpoint (RFC 6749 section 5.2).
struct OAuthError {
  std::string error;             // "" when the answer carried none
  std::string errorDescription;  // "" when the answer carried none
};

// The error code and description of a refusal, JSON or form-encoded; empty
// fields when the body carries none.
OAuthError parseOAuthError(const std::string& body);

// How the client authenticates itself at the token endpoint.
enum class ClientAuthStyle { unknown, inHeader, inParams };

// Remembers, per token endpoint, which client authentication worked. One cache
// serves the whole process; tests may use their own.
class AuthStyleCache {
 public:
  ClientAuthStyle lookup(const std::string& tokenURL) const;
  void remember(const std::string& tokenURL, ClientAuthStyle style);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ClientAuthStyle> styles_;
};
AuthStyleCache& processAuthStyleCache();

struct OAuth2Config {
  std::string clientID;
  std::string clientSecret;
  std::string authURL;
  std::string tokenURL;
  std::string redirectURL;  // "" sends no redirect_uri
  std::vector<std::string> scopes;
};

// The client. Holds references to its collaborators; safe to share between
// threads.
class OAuth2Client {
 public:
  OAuth2Client(OAuth2Config config, http::Client& client, const Clock& clock,
               AuthStyleCache& cache = processAuthStyleCache())
      : config_(std::move(config)), client_(&client), clock_(&clock), cache_(&cache) {}

  const OAuth2Config& config() const { return config_; }

  // The authorization endpoint followed by "?" (or "&" when it already has a
  // query) and client_id, redirect_uri (when set), response_type=code, scope
  // (blank-separated, when any), state and `extra`, form-encoded with the keys
  // sorted.
  std::string authCodeURL(const std::string& state, const url::Values& extra = {}) const;

  // The authorization-code grant: trades `code` for a token; `extra` joins
  // the form (the PKCE "code_verifier").
  Result<Token> exchange(const std::string& code, const url::Values& extra = {}) const;

  // The device authorization request (RFC 8628 section 3.1) at `endpoint`,
  // with the client's credentials and scopes.
  Result<DeviceAuthorization> authorizeDevice(const std::string& endpoint) const;

  // One poll of the device access token request (RFC 8628 section 3.4). A
  // refusal in the shape of RFC 6749 section 5.2 also fills *refusal.
  Result<Token> exchangeDeviceCode(const std::string& deviceCode, OAuthError* refusal) const;

  // The refresh grant. An answer without a refresh token keeps `refreshToken`.
  Result<Token> refresh(const std::string& refreshToken) const;

  // `held` while it is valid, otherwise the refresh grant with its refresh token.
  Result<Token> token(const Token& held) const;

 private:
  Result<Token> retrieveToken(url::Values form, OAuthError* refusal = nullptr) const;
  // One request; a refusal about the client's credentials sets *clientRefused.
  Result<Token> postToken(const url::Values& form, ClientAuthStyle style, bool* clientRefused = nullptr,
                          OAuthError* refusal = nullptr) const;
  // The form posted to `target` with the client's credentials in `style`.
  Result<http::Response> postForm(const std::string& target, const url::Values& form,
                                  ClientAuthStyle style) const;

  OAuth2Config config_;
  http::Client* client_;
  const Clock* clock_;
  AuthStyleCache* cache_;
};

// Decodes a token endpoint answer (JSON, or form encoding when the content type
// says so); "expires_in" may be a number or a numeric string. `now` anchors the
// expiry. Fails when the answer has no access token.
Result<Token> parseTokenResponse(const std::string& contentType, const std::string& body,
                                 std::chrono::system_clock::time_point now);

}  // namespace orvane::oidc
