// The two kinds of request the identity service takes: a POSTed form and a
// POSTed JSON document.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"
#include "platform/url.hpp"

namespace orvane::identity {

// A POST of `fields` as "application/x-www-form-urlencoded" (keys ascending,
// a space as "+").
http::Request formRequest(const url::URL& target, const url::Values& fields);

// A POST of `body` as "application/json", with the header Authorization
// "Bearer " and `bearerToken` when the token is not empty.
http::Request jsonRequest(const url::URL& target, const nlohmann::ordered_json& body,
                          std::string_view bearerToken);

}  // namespace orvane::identity
