/*
 * Starts from an empty URL and copies three fields, so whatever else the login URI carries drops
 * out.
 */
#include "identity/service_endpoint.hpp"

namespace orvane::identity {

url::URL serviceEndpoint(const url::URL& loginURI, std::string_view endpointPath) {
  url::URL base;
  base.scheme = loginURI.scheme;
  base.host = loginURI.host;
  base.path = loginURI.path;
  return url::joinURLPath(std::move(base), endpointPath);
}

}  // namespace orvane::identity
