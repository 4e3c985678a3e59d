// Which proxy a request goes through, decided from the environment the way Go
// programs such as kubectl decide it (Go's http.ProxyFromEnvironment).
#pragma once

#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/url.hpp"

namespace orvane::http {

// The proxy settings of an environment.
struct ProxyEnvironment {
  std::string httpProxy;   // HTTP_PROXY or http_proxy
  std::string httpsProxy;  // HTTPS_PROXY or https_proxy
  std::string noProxy;     // NO_PROXY or no_proxy
  bool cgi = false;        // REQUEST_METHOD is set: HTTP_PROXY may come from a request header

  // The settings of this process's environment; of each pair of names the
  // upper-case one wins when it is not empty.
  static ProxyEnvironment fromProcess();
};

// The proxy for a request to `target`, or nothing for a direct connection.
// https URLs use httpsProxy, http URLs httpProxy, other schemes none. "localhost"
// and loopback addresses are never proxied; noProxy lists exceptions separated
// by commas: "*", host names (matching subdomains too, a leading "." or "*."
// for subdomains only), IP addresses, CIDR ranges, each optionally with ":port".
// A proxy value without a scheme means "http://". Fails with
// `invalid proxy address "VALUE": REASON` when the value is no URL.
Result<std::optional<url::URL>> proxyFor(const ProxyEnvironment& environment, const url::URL& target);

}  // namespace orvane::http
