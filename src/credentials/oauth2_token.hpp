// The token response of an OAuth 2.0 token endpoint, as the logins and the
// token engine hand it to the kubeconfig writer.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace orvane::credentials {

struct OAuth2Token {
  std::string AccessToken;
  std::string RefreshToken;
  // When the access token expires; empty when the response gave no expiry.
  std::optional<std::chrono::system_clock::time_point> Expiry;
  // The response's further fields (such as "id_token").
  nlohmann::json Extra = nlohmann::json::object();
};

}  // namespace orvane::credentials
