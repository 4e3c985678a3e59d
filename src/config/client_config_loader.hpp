// Loading login-configuration files: one or more ClientConfig documents
// separated by "\n---\n", read from a local path or an http(s) URL, each
// upgraded to v2alpha1, a cluster found by spec.name. Also the default file
// location and the CA certificates added to the default HTTP client's trust.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/client_config_v2alpha1.hpp"
#include "platform/error.hpp"
#include "platform/http_client.hpp"

namespace orvane::config {

// The group-version text of the current ClientConfig version,
// "authentication.vexa.io/v2alpha1" (the version alone for an empty group).
const std::string& CurrentVersion();

// The home directory followed by
// "/.config/brovia/orvane/kubectl-orvane-config.yaml"; fails when the home
// directory is unknown.
Result<std::string> BuildDefaultPath();

// The part of the advice for a login configuration URL whose certificate is
// not trusted that names login's --login-config-cert; a command without that
// flag removes it from the hint.
inline constexpr std::string_view kLoginConfigCertAdvice = "with --login-config-cert FILE (PEM) or ";

// The advice for a server `host` whose certificate no trusted authority
// signed, for every fetch that login's --login-config-cert can mend (a
// login configuration URL, a cluster's well-known configuration).
std::string untrustedServerHint(std::string_view host);

// The advice for a cluster name that `source` (a login configuration, a
// kubeconfig) does not hold: the names it does hold, quoted, each once, in
// their order ("Clusters in SOURCE: "a", "b"."), or that it names none.
std::string clusterChoiceHint(std::string_view source, const std::vector<std::string>& names);

// Whether HTTPS requests check the server's certificate.
enum class TlsVerification { verify, skip };

// The bytes of a login configuration: a GET of an "http://" or "https://" URL
// (exact, case-sensitive prefix) through `client`, which must answer 200, or
// else the whole local file. Verification is on unless the centralized login
// configuration asks to skip it; with `skip` a client without verification
// and without environment proxies, made by `makeClient`, is used instead of
// `client`.
Result<std::string> FetchConfigFromPath(const std::string& path, TlsVerification verification,
                                        http::Client& client, const http::ClientMaker& makeClient);

// Every document of the file or URL as a v2alpha1 ClientConfig, in file order.
// The first document that fails ends the operation; no partial list.
Result<std::vector<v2alpha1::ClientConfig>> ParseClientConfigList(const std::string& path,
                                                                  http::Client& client);

// The documents of a login-configuration text (split at every "\n---\n"), each
// read with readCluster, in order; the first failure names its zero-based index.
// A piece that holds a second YAML document fails, naming `source` (the file
// or URL the text came from) and the line; so does text over
// yaml_limits::kMaxTextBytes.
Result<std::vector<v2alpha1::ClientConfig>> readClientConfigDocuments(
    std::string_view text, std::string_view source = "the login configuration");

// One document as a v2alpha1 ClientConfig: v2alpha1 read as is (a single
// method becomes the preferred one), v1alpha1 upgraded, any other
// `apiVersion` refused.
Result<v2alpha1::ClientConfig> readCluster(std::string_view document);

// The first document whose spec.name equals `clusterName` exactly.
Result<v2alpha1::ClientConfig> ReadClientConfig(const std::string& path, const std::string& clusterName,
                                                http::Client& client);

// Adds the PEM certificates in `certificate` (base64 text, standard alphabet,
// padded) to the trusted roots of the default HTTP client, which keeps
// trusting the system's roots. Empty text does nothing. `displayName` labels
// the messages. Fails when the text does not decode or holds no certificate.
Result<void> AddCertToTrustedRoot(const std::string& certificate, const std::string& displayName);

// The same for PEM text that is already decoded: adds every PEM certificate in
// `pem` to the same pool. Empty text does nothing. Fails when the system's
// roots cannot be loaded or `pem` holds no certificate.
Result<void> AddPemCertToTrustedRoot(std::string_view pem, std::string_view displayName);

}  // namespace orvane::config
