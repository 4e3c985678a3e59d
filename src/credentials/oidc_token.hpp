// The OIDC side of the token command: its flags, the settings read from them,
// and the expiry of the tokens kubectl passes in.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane::credentials {

// A point in time that may be unknown (the zero time).
using OptionalTime = std::optional<std::chrono::sys_seconds>;

// The token command's flags as the engine sees them: defined and read by name.
// The command layer provides the real one; the engine knows nothing else of it.
class FlagAccess {
 public:
  virtual ~FlagAccess() = default;
  virtual void addString(std::string name, std::string defaultValue, std::string help) = 0;
  virtual void addInt64(std::string name, std::int64_t defaultValue, std::string help) = 0;
  virtual Result<std::string> getString(std::string_view name) const = 0;
  virtual Result<std::int64_t> getInt64(std::string_view name) const = 0;
};

// The settings of one OIDC token call, from the flags.
struct tokenOIDCConfig {
  std::string idToken;
  std::string accessToken;
  // Nothing when the flag is 0: no access-token expiry known.
  OptionalTime accessTokenExpiryTime;
  std::string refreshToken;
  std::string clientID;
  std::string clientSecret;
  std::string issuerURI;
  // Standard base64 of the provider's PEM CA; may be empty.
  std::string idpCertificate;
  std::string kubeConfigPath;
  std::string user;

  // The combo mode: the answer carries the access token too.
  bool useComboToken() const { return !accessToken.empty(); }
};

// The secret values of an exec entry reach the token command through
// variables that kubectl sets for it rather than as arguments: any local user
// can read a process's arguments, only its owner its environment. Each flag
// has its own variable; a flag given on the command line wins.
struct SecretFlagVariable {
  std::string_view flag;
  std::string_view variable;
};
inline constexpr std::array<SecretFlagVariable, 4> kSecretFlagVariables = {{
    {"id-token", "ORVANE_ID_TOKEN"},
    {"refresh-token", "ORVANE_REFRESH_TOKEN"},
    {"access-token", "ORVANE_ACCESS_TOKEN"},
    {"client-secret", "ORVANE_CLIENT_SECRET"},
}};

// Reads a variable of the process's environment; nothing when it is not set.
using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> processVariable(std::string_view name);

// Adds the OIDC flags to the token command: id-token, access-token,
// access-token-expiry, refresh-token, client-id, client-secret,
// idp-issuer-url, idp-certificate-authority-data, kubeconfig-path, user.
void AddOIDCFlags(FlagAccess& flags);

// Reads the OIDC flags, each secret one from its variable of
// kSecretFlagVariables when the flag is empty. Fails with "%q flag not valid: %v" when
// access-token-expiry cannot be read, and with "required %q flag not
// specified" for the first empty one of id-token, refresh-token, client-id,
// client-secret, idp-issuer-url, user.
Result<tokenOIDCConfig> parseOIDCTokenFlags(const FlagAccess& flags,
                                            const VariableLookup& variables = processVariable);

// The expiry ("exp" claim) of an ID token, read without checking its
// signature; double quotes around the token are ignored. Fails with "parsing
// of ID token failed: REASON" (never quoting the token) or the message of
// expirationFromClaims.
Result<std::chrono::sys_seconds> expirationFromIDToken(std::string_view idToken);

// The "exp" claim of decoded claims, a JSON number cut toward zero to whole
// seconds. Anything else fails with "unknown type for key 'exp' in ID Token
// %T" naming the type found ("<nil>" when missing).
Result<std::chrono::sys_seconds> expirationFromClaims(const nlohmann::json& claims);

// The earlier of two times where an unknown time gives way to a known one:
// b when a is unknown; b when b is known and a is not before b; else a.
OptionalTime EarlierTime(OptionalTime a, OptionalTime b);

// The expiry of the credential: the ID token's, or the earlier of it and the
// access token's when that is known. Fails with "expiry time not found in ID
// Token: %v".
Result<std::chrono::sys_seconds> execCredentialStatusExp(std::string_view idToken,
                                                         OptionalTime accessTokenExpiry);

// Go's name for the type of a decoded JSON value ("float64", "string",
// "bool", "[]interface {}", "map[string]interface {}", "<nil>"), and its %v text.
std::string goTypeName(const nlohmann::json& value);
std::string goValueText(const nlohmann::json& value);

}  // namespace orvane::credentials
