// The process-wide pool of trusted root certificates behind the default HTTP
// client. It is empty (meaning "the system's roots", or those SSL_CERT_FILE
// and SSL_CERT_DIR name instead) until the first trust_pool::addPem (declared
// in http_client.hpp), which seeds it with the system's roots or those of
// SSL_CERT_FILE; from then on it only grows.
#pragma once

#include <memory>
#include <string>

#include "platform/http_client.hpp"

namespace orvane::http::trust_pool {

// The PEM bundle of the pool, or nullptr while nothing was added. The
// returned bundle never changes; a later addPem publishes a new one.
std::shared_ptr<const std::string> currentBundle();

// The certificates of the file SSL_CERT_FILE names, trusted instead of the
// system's bundle; read once per process. nullptr when the variable is unset
// or empty. Fails when the file cannot be read (see files::readRegularFile)
// or holds no certificate.
Result<std::shared_ptr<const std::string>> certFileRoots();

// The directories SSL_CERT_DIR names (several separated by ":"), searched
// as OpenSSL searches such a directory: for a file named after the subject
// hash of the issuer sought ("openssl rehash" makes them), instead of the
// system's. Empty when unset.
std::string certDirectories();

// The PEM bundle the default client's requests trust besides
// certDirectories(): the pool's when anything was added, else
// certFileRoots(); nullptr with neither (libcurl's own default, the system's
// store, unless certDirectories() names directories). Fails as certFileRoots.
Result<std::shared_ptr<const std::string>> trustedBundle();

// Every certificate of `pem` that OpenSSL parses, each written back as one
// "CERTIFICATE" PEM block, and how many there were. Blocks of other types or
// that do not parse are skipped.
struct ParsedCertificates {
  std::string pem;
  int count = 0;
};
ParsedCertificates parseCertificates(std::string_view pem);

}  // namespace orvane::http::trust_pool
