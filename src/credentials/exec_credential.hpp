// The ExecCredential that the token command hands to kubectl: the
// client-authentication object "client.authentication.k8s.io/v1beta1",
// written as one compact JSON object.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace orvane::credentials {

inline constexpr const char* kExecCredentialKind = "ExecCredential";
inline constexpr const char* kExecCredentialAPIVersion = "client.authentication.k8s.io/v1beta1";

// What kubectl is given: the bearer token and when it expires. Empty fields
// are left out of the document.
struct ExecCredentialStatus {
  std::optional<std::chrono::sys_seconds> expirationTimestamp;
  std::string token;
  std::string clientCertificateData;
  std::string clientKeyData;
};

// The compact JSON text of an ExecCredential holding `status`, keys in the
// order kubectl's own types declare them: kind, apiVersion, spec (with
// "interactive": false) and status (expirationTimestamp as RFC 3339 UTC with
// whole seconds, token, clientCertificateData, clientKeyData, each left out
// when empty). Strings are escaped as Go's encoder escapes them, invalid UTF-8
// becoming U+FFFD, so encoding never fails. No trailing newline.
std::string encodeExecCredential(const ExecCredentialStatus& status);

}  // namespace orvane::credentials
