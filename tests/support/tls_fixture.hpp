// Certificates made in memory for tests: a certificate authority that issues
// server certificates for the names a test asks for, and self-signed ones.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace orvane::testing {

// A certificate and its private key, both PEM.
struct CertifiedKey {
  std::string certPem;
  std::string keyPem;
};

// A certificate's validity period, as offsets from now (negative: in the past).
struct Validity {
  std::chrono::seconds notBefore;
  std::chrono::seconds notAfter;
};

// A fresh CA (P-256 key, valid from an hour ago for a day). Throws
// std::runtime_error when OpenSSL fails.
class TestCertificateAuthority {
 public:
  explicit TestCertificateAuthority(const std::string& commonName = "orvane test CA");

  const std::string& certPem() const { return identity_.certPem; }
  const std::string& keyPem() const { return identity_.keyPem; }

  // A server certificate signed by this CA naming `names`: IP addresses become
  // IP subject alternative names, anything else DNS names.
  CertifiedKey issue(const std::vector<std::string>& names) const;
  // The same with its own validity period, e.g. one that has already ended.
  CertifiedKey issue(const std::vector<std::string>& names, Validity validity) const;

 private:
  CertifiedKey identity_;
};

// A self-signed server certificate naming `names` (see issue()).
CertifiedKey selfSignedCertificate(const std::vector<std::string>& names);

}  // namespace orvane::testing
