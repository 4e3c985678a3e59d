#include "identity/service_request.hpp"

namespace orvane::identity {

http::Request formRequest(const url::URL& target, const url::Values& fields) {
  http::Request request;
  request.method = "POST";
  request.url = target.toString();
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.body = url::encodeQuery(fields);
  return request;
}

http::Request jsonRequest(const url::URL& target, const nlohmann::ordered_json& body,
                          std::string_view bearerToken) {
  http::Request request;
  request.method = "POST";
  request.url = target.toString();
  request.headers.set("Content-Type", "application/json");
  if (!bearerToken.empty()) request.headers.set("Authorization", "Bearer " + std::string(bearerToken));
  // Text that is not UTF-8 is sent with U+FFFD in its place, as Go's encoder does.
  request.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return request;
}

}  // namespace orvane::identity
