// The centralized login configuration: a YAML document of kind
// "CentralizedLoginConfig" that names the identity service's login endpoint
// and CA and the clusters reachable through it. Its certificates are checked
// when the document is read, not when they are used.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/client_config_loader.hpp"
#include "platform/error.hpp"

namespace orvane::identity {

struct Metadata {
  // RFC 3339 text as written, or nothing for null or absent; not used.
  std::optional<std::string> CreationTimestamp;
};

// A cluster reachable through the identity service.
struct Cluster {
  std::string Name;
  // URL of the cluster's API server.
  std::string Server;
  // Base64 text of the API server's PEM CA certificate; may be empty.
  std::string CertificateAuthorityData;
};

struct Spec {
  // Absolute URL of the identity service's login endpoint.
  std::string QenLoginURI;
  // The clusters, in file order.
  std::vector<identity::Cluster> Cluster;
  // Base64 text of the identity service's PEM CA certificate; may be empty.
  std::string QenCertificateAuthorityData;
};

struct CentralizedLoginConfig {
  // "v1" when the program builds one; never checked on reading.
  std::string ConfigVersion;
  // "CentralizedLoginConfig" marks such a document; not checked on reading.
  std::string Kind;
  identity::Metadata Metadata;
  identity::Spec Spec;

  // A copy of the first cluster whose name equals `name` exactly
  // (case-sensitive); fails with "unable to find (NAME) cluster in login config".
  Result<identity::Cluster> ReadCluster(std::string_view name) const;

  // One line per cluster in file order, numbered from 1:
  // "1. Cluster: NAME Server: SERVER\n"; empty for no clusters.
  std::string ListClusters() const;
};

// Decodes the first YAML (or JSON) document of `text` with the ClientConfig
// codec's rules (unknown keys ignored, keys matched exactly then ignoring
// case, numbers and booleans read as text). Malformed YAML, a document that
// is not a mapping and values of the wrong type fail; nothing is validated.
Result<CentralizedLoginConfig> decodeCentralizedLoginConfig(std::string_view text);

// Reads the configuration from a local file or an "http://"/"https://" URL
// through `client`, or a client of `makeClient`'s when verification is
// skipped (see config::FetchConfigFromPath; `verification` matters only for
// HTTPS),
// decodes it and checks the service's and every cluster's non-empty CA
// certificate with ValidateEncodedCert; the first bad one rejects the whole
// document.
Result<CentralizedLoginConfig> Parse(const std::string& path, http::Client& client,
                                     const http::ClientMaker& makeClient,
                                     config::TlsVerification verification = config::TlsVerification::verify);

// Parse for a file that may as well hold something else (the cluster
// documents of a provider login configuration): nothing when its first
// document is a mapping whose kind is plainly another one, found without
// reading the rest of the file; else what Parse gives.
Result<std::optional<CentralizedLoginConfig>> ParseIfCentralized(
    const std::string& path, http::Client& client, const http::ClientMaker& makeClient,
    config::TlsVerification verification = config::TlsVerification::verify);

// Checks that `encoded` is standard, padded base64 (line breaks skipped) of
// text whose first PEM block holds an X.509 certificate, whatever its label;
// later blocks are not looked at.
Result<void> ValidateEncodedCert(std::string_view encoded);

// Adds every PEM certificate in `pem` to the trusted roots of the process's
// default HTTP client (the same pool as config::AddCertToTrustedRoot, seeded
// with the system's roots). Empty bytes do nothing. `name` labels the
// messages: "could not append NAME CA certificate to certificate pool" when
// `pem` holds no certificate, "could not get system cert pool: ..." when the
// system's roots cannot be loaded.
Result<void> AddCertToTrustedRoot(std::string_view pem, std::string_view name);

}  // namespace orvane::identity
