// Opening the port-forward connection to a pod: the HTTP/1.1 upgrade of the
// pod's "portforward" URL to SPDY/3.1 and, when the server refuses that, the
// WebSocket tunnel that carries SPDY in binary messages. Either way the result
// is a running SPDY session.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/http_client.hpp"
#include "platform/random.hpp"
#include "platform/url.hpp"
#include "sts/spdy/session.hpp"

namespace orvane::sts {

// The subprotocol of the Kubernetes port-forward protocol over SPDY.
inline constexpr const char* kPortForwardProtocol = "portforward.k8s.io";

struct UpgradeTarget {
  url::URL url;                   // the pod's portforward URL
  std::string bearerToken;        // presented to the API server
  std::string caPem;              // the only trust for the API server's certificate
  std::optional<url::URL> proxy;  // an HTTP proxy reached with CONNECT, or none
  // How long the API server may take to answer an upgrade in full (its head,
  // and a refusal's body), as for any other request of the program.
  std::chrono::milliseconds answerDeadline = http::kDefaultRequestDeadline;
};

// The parts of an HTTP answer head that the upgrade needs.
struct ResponseHead {
  int statusCode = 0;
  std::string status;  // "403 Forbidden"
  std::vector<std::pair<std::string, std::string>> headers;
  // The first value of a header, compared ignoring case ("" when absent).
  std::string header(std::string_view name) const;
};

// Parses "HTTP/1.1 101 Switching Protocols\r\nName: value\r\n..." (without
// the final empty line).
Result<ResponseHead> parseResponseHead(std::string_view head);

// The SPDY upgrade first; on a refusal (an answer other than 101) the
// WebSocket tunnel once. Fails with the reason of the failing step; when both
// upgrades are refused the message says what each answered. The WebSocket
// key and frame masks come from `random`, which must outlive the session.
Result<std::unique_ptr<spdy::Session>> dialPortForward(const UpgradeTarget& target, RandomSource& random,
                                                       spdy::SessionOptions options = {});

}  // namespace orvane::sts
