// Credentials in the JSON documents that credential_process, the container
// endpoint, the instance metadata service and the SSO portal answer with.
#pragma once

#include <string_view>

#include "auth/aws/credentials.hpp"
#include "platform/error.hpp"

namespace orvane::aws {

// The JSON keys of one document kind.
struct CredentialKeys {
  const char* accessKeyId;
  const char* secretAccessKey;
  const char* sessionToken;
  const char* expiration;
};

// The keys of credential_process, the container endpoint and the metadata service.
inline constexpr CredentialKeys kProcessKeys{"AccessKeyId", "SecretAccessKey", "SessionToken", "Expiration"};
inline constexpr CredentialKeys kMetadataKeys{"AccessKeyId", "SecretAccessKey", "Token", "Expiration"};
inline constexpr CredentialKeys kSsoKeys{"accessKeyId", "secretAccessKey", "sessionToken", "expiration"};

// Reads the credentials from a JSON object (or from its member `member` when
// given). The access key ID and secret are required; the session token and
// expiry are optional. The expiry is RFC 3339 text or milliseconds since the
// Unix epoch. Failures name `what` and never repeat the document, which holds
// secrets: "WHAT: the answer is not a JSON object", "WHAT: the answer has no KEY".
Result<Credentials> credentialsFromJson(std::string_view body, const CredentialKeys& keys,
                                        std::string_view what, const char* member = nullptr);

}  // namespace orvane::aws
