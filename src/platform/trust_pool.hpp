// The process-wide pool of trusted root certificates behind the default HTTP
// client. It is empty (meaning "the system's roots") until the first
// trust_pool::addPem (declared in http_client.hpp), which seeds it with the
// system's roots; from then on it only grows.
#pragma once

#include <memory>
#include <string>

#include "platform/http_client.hpp"

namespace orvane::http::trust_pool {

// The PEM bundle requests should trust, or nullptr while nothing was added (use
// the system's default trust). The returned bundle never changes; a later
// addPem publishes a new one.
std::shared_ptr<const std::string> currentBundle();

// Every certificate of `pem` that OpenSSL parses, each written back as one
// "CERTIFICATE" PEM block, and how many there were. Blocks of other types or
// that do not parse are skipped.
struct ParsedCertificates {
  std::string pem;
  int count = 0;
};
ParsedCertificates parseCertificates(std::string_view pem);

}  // namespace orvane::http::trust_pool
