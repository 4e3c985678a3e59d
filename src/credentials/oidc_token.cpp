/*
 * Turns the token command's flags into one settings struct and works out when the tokens in it run
 * out. The flags are registered first and then read back by the same names, with an empty secret
 * flag replaced by its variable. The credential's expiry is taken from the ID token's claims and
 * lowered to the access token's expiry when that one is known and earlier. Expiry numbers from the
 * flag and from the claim pass through the same clamp, so later code can subtract its margins from
 * either. The last two functions render JSON values for error messages.
 */
#include "credentials/oidc_token.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/files.hpp"
#include "platform/format.hpp"
#include "platform/oidc/jwt.hpp"

namespace orvane::credentials {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

// Expiries far beyond any real token are held at ±2^62 seconds, which keeps
// the arithmetic on them (margins, comparisons) clear of overflow.
constexpr std::int64_t kExpiryLimit = std::int64_t{1} << 62;

std::int64_t clampSeconds(std::int64_t value) {
  return std::max(-kExpiryLimit, std::min(kExpiryLimit, value));
}

// The flags whose emptiness fails the call, in the order they are checked.
constexpr std::array<const char*, 6> kRequiredFlags = {"id-token",      "refresh-token",  "client-id",
                                                       "client-secret", "idp-issuer-url", "user"};

}  // namespace

void AddOIDCFlags(FlagAccess& flags) {
  flags.addString("id-token", "", "ID Token received from identity provider after authorization flow.");
  flags.addString("access-token", "",
                  "Access Token received from identity provider after authorization flow.");
  // The default 0 is the number parseOIDCTokenFlags reads as no known expiry, so omitting the flag
  // and passing 0 come to the same.
  flags.addInt64("access-token-expiry", 0,
                 "Access Token received from identity provider after authorization flow.");
  flags.addString("refresh-token", "",
                  "Refresh Token received from identity provider after authorization flow.");
  flags.addString("client-id", "", "ClientID is an ID for OIDC client application.");
  flags.addString("client-secret", "",
                  "Client Secret is the shared secret between OIDC client application and OIDC provider.");
  flags.addString("idp-issuer-url", "",
                  "URI for the OIDC provider. This URI should point to the level below "
                  ".well-known/openid-configuration.");
  flags.addString("idp-certificate-authority-data", "",
                  "PEM-encoded certificate authority certificate for OIDC provider.");
  flags.addString("kubeconfig-path", "",
                  "Path to the kubeconfig path that would be updated with ID and access token on expiry.");
  flags.addString("user", "", "User used in kubeconfig");
}

// A string_view need not end in a NUL, so the name is copied into a string before its characters
// go to getEnv.
std::optional<std::string> processVariable(std::string_view name) {
  return files::getEnv(std::string(name).c_str());
}

Result<tokenOIDCConfig> parseOIDCTokenFlags(const FlagAccess& flags, const VariableLookup& variables) {
  // Read before the text flags, so a bad expiry is reported even when required flags are empty as
  // well.
  const auto expiry = flags.getInt64("access-token-expiry");
  if (!expiry) return fail(errorf("%q flag not valid: %v", "access-token-expiry", expiry.error()));

  // Reading a defined text flag cannot fail; an undefined one reads as empty
  // and is then reported as not specified. A secret flag left empty is read
  // from its variable (entries written before the variables carry the flags).
  const auto text = [&flags, &variables](std::string_view name) {
    std::string value = flags.getString(name).value_or("");
    if (!value.empty()) return value;
    // A flag without a row in the table, such as client-id, matches nothing here and stays empty.
    for (const auto& secret : kSecretFlagVariables) {
      if (secret.flag == name) return variables(secret.variable).value_or("");
    }
    return value;
  };
  tokenOIDCConfig config;
  config.idToken = text("id-token");
  config.accessToken = text("access-token");
  // Only 0 leaves the time unknown; a negative number is a known time before 1970.
  if (*expiry != 0) config.accessTokenExpiryTime = sys_seconds(seconds(clampSeconds(*expiry)));
  config.refreshToken = text("refresh-token");
  config.clientID = text("client-id");
  config.clientSecret = text("client-secret");
  config.issuerURI = text("idp-issuer-url");
  config.idpCertificate = text("idp-certificate-authority-data");
  config.kubeConfigPath = text("kubeconfig-path");
  config.user = text("user");

  // The check goes through text() again, so a secret that came from its variable counts as
  // specified. With both id-token and user empty, the error names id-token. access-token is not on
  // the list because leaving it empty selects the ID-token mode.
  for (const char* name : kRequiredFlags) {
    if (text(name).empty()) return fail(format("required %q flag not specified", name));
  }
  return config;
}

Result<sys_seconds> expirationFromIDToken(std::string_view idToken) {
  while (!idToken.empty() && idToken.front() == '"') idToken.remove_prefix(1);
  while (!idToken.empty() && idToken.back() == '"') idToken.remove_suffix(1);
  auto jwt = oidc::parseJwt(idToken);
  if (!jwt) return fail(errorf("parsing of ID token failed: %v", jwt.error()));
  return expirationFromClaims(jwt->claims);
}

Result<sys_seconds> expirationFromClaims(const nlohmann::json& claims) {
  // find gives end() for a missing key and also for claims that are not an object, so both cases
  // become null and are reported as <nil>.
  const auto found = claims.find("exp");
  const nlohmann::json exp = found != claims.end() ? *found : nlohmann::json();
  std::int64_t whole = 0;
  // Tested first because is_number_integer is true for unsigned values too. A claim of 2^63 read
  // as int64_t would turn negative and look long expired; here it is held at 2^62.
  if (exp.is_number_unsigned()) {
    const auto value = exp.get<std::uint64_t>();
    whole =
        value > static_cast<std::uint64_t>(kExpiryLimit) ? kExpiryLimit : static_cast<std::int64_t>(value);
  } else if (exp.is_number_integer()) {
    whole = exp.get<std::int64_t>();
  } else if (exp.is_number_float()) {
    // Cuts toward zero: 1700000000.9 becomes 1700000000 and -1.5 becomes -1.
    const double value = std::trunc(exp.get<double>());
    const auto limit = static_cast<double>(kExpiryLimit);
    // The bounds are compared as doubles before the cast, since casting a double outside the range
    // of int64_t is undefined behaviour.
    whole = value >= limit    ? kExpiryLimit
            : value <= -limit ? -kExpiryLimit
                              : static_cast<std::int64_t>(value);
  } else {
    return fail(format("unknown type for key 'exp' in ID Token %T", TypeName{goTypeName(exp)}));
  }
  return sys_seconds(seconds(clampSeconds(whole)));
}

OptionalTime EarlierTime(OptionalTime a, OptionalTime b) {
  if (!a) return b;
  if (b && !(*a < *b)) return b;
  return a;
}

Result<sys_seconds> execCredentialStatusExp(std::string_view idToken, OptionalTime accessTokenExpiry) {
  auto idTokenExpiry = expirationFromIDToken(idToken);
  if (!idTokenExpiry) return fail(errorf("expiry time not found in ID Token: %v", idTokenExpiry.error()));
  // The ID token's expiry is known here, so EarlierTime has a value to return and the dereference
  // holds. Expiries of 1000 and 900 give 900.
  if (accessTokenExpiry) return *EarlierTime(*idTokenExpiry, accessTokenExpiry);
  return *idTokenExpiry;
}

std::string goTypeName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: return "<nil>";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::array: return "[]interface {}";
    case nlohmann::json::value_t::object: return "map[string]interface {}";
    default: return "float64";  // JSON numbers decode as float64
  }
}

// Calls itself for nested values and leaves strings unquoted: {"b":[1,"x"],"a":null} becomes
// map[a:<nil> b:[1 x]].
std::string goValueText(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: return "<nil>";
    case nlohmann::json::value_t::string: return value.get<std::string>();
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::array: {
      std::string text = "[";
      for (const auto& item : value) text += (text.size() > 1 ? " " : "") + goValueText(item);
      return text + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string text = "map[";  // nlohmann keeps object keys sorted, as Go prints them
      for (const auto& [key, item] : value.items())
        text += (text.size() > 4 ? " " : "") + key + ":" + goValueText(item);
      return text + "]";
    }
    case nlohmann::json::value_t::number_float: {
      std::array<char, 32> buffer{};
      // Without a format or precision, to_chars writes the shortest text that reads back as the
      // same double; dump() stands in if the buffer were too small.
      const auto [end, error] =
          std::to_chars(buffer.data(), buffer.data() + buffer.size(), value.get<double>());
      return error == std::errc() ? std::string(buffer.data(), end) : value.dump();
    }
    default: return value.dump();
  }
}

}  // namespace orvane::credentials
