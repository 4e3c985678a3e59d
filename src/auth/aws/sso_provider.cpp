/*
 * Exchanges a cached SSO login for role credentials. ssoCredentials gathers the settings from the
 * profile or its sso-session, checks them, reads the access token from the cache under HOME, and
 * then asks the SSO portal for the role's keys. Settings and token are checked before the request,
 * so a bad profile or an expired login fails without network traffic. Nothing here logs in or
 * renews a token; where a new login would help, the error carries the command to run.
 */
#include "auth/aws/sso_provider.hpp"

#include <nlohmann/json.hpp>

#include "auth/aws/credential_document.hpp"
#include "auth/aws/endpoints.hpp"
#include "auth/aws/sigv4.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/format.hpp"
#include "platform/time_text.hpp"

namespace orvane::aws {

namespace {

// A missing key and an empty value look the same to the callers, which test for empty.
std::string setting(const IniSection& section, const char* key) {
  const auto it = section.find(key);
  return it == section.end() ? std::string() : it->second;
}

struct CachedToken {
  std::string accessToken;
  std::chrono::system_clock::time_point expiresAt;
};

// Returns a token only if it is present, complete and unexpired by the context's clock. `what`
// starts each message, and `loginHint` ends those that a new login can cure.
Result<CachedToken> readCachedToken(const ProviderContext& context, const std::string& cacheKey,
                                    const std::string& what, const std::string& loginHint) {
  const auto home = nonEmpty(context.env, "HOME");
  if (!home) return fail(format("%s: HOME is not set, so the SSO token cache cannot be found", what));
  const std::string path = *home + "/.aws/sso/cache/" + ssoCacheFileName(cacheKey);
  auto text = files::readRegularFile(path, files::kMaxTokenFileBytes);
  if (!text) {
    if (isError(text.error(), ErrNotExist()))
      return fail(format("%s: no cached SSO token; %s", what, loginHint));
    return fail(format("%s: %v", what, text.error()));
  }
  // With exceptions turned off, malformed JSON gives a discarded value, which isn't an object.
  // Each field then reads as empty and the check below reports the file as not valid.
  const nlohmann::json cached = nlohmann::json::parse(*text, nullptr, false);
  const auto field = [&](const char* key) {
    const auto it = cached.is_object() ? cached.find(key) : cached.end();
    // A field of another type, such as a number, counts as missing; get would throw on it.
    return cached.is_object() && it != cached.end() && it->is_string() ? it->get<std::string>()
                                                                       : std::string();
  };
  CachedToken token;
  token.accessToken = field("accessToken");
  const std::string expiresAt = field("expiresAt");
  if (token.accessToken.empty() || expiresAt.empty()) {
    return fail(format("%s: the cached SSO token in %s is not valid; %s", what, path, loginHint));
  }
  auto at = parseTimestamp(expiresAt);
  if (!at) return fail(format("%s: the cached SSO token in %s: %v", what, path, at.error()));
  // A token that expires at this very moment is already refused.
  if (*at <= context.clock->now()) {
    return fail(format("%s: the cached SSO token expired at %s; %s", what,
                       time_text::formatRFC3339(std::chrono::floor<std::chrono::seconds>(*at)), loginHint));
  }
  token.expiresAt = *at;
  return token;
}

}  // namespace

// One key is enough, even with an empty value. A half-configured profile is thus recognised, and
// ssoCredentials can name the setting it lacks.
bool hasSsoSettings(const IniSection& profile) {
  for (const char* key : {"sso_session", "sso_start_url", "sso_account_id", "sso_role_name", "sso_region"}) {
    if (profile.contains(key)) return true;
  }
  return false;
}

// The name is the 40 hex digits of the key's SHA-1 plus ".json". It has to match the name under
// which the AWS CLI stores its login, or the token isn't found.
std::string ssoCacheFileName(std::string_view cacheKey) {
  return crypto::hexEncode(crypto::sha1(cacheKey)) + ".json";
}

Result<Credentials> ssoCredentials(const ProviderContext& context, const SharedConfig& config,
                                   const IniSection& profile, std::string_view profileName) {
  const std::string what = format("SSO credentials of profile %q", profileName);
  const std::string loginHint = format("run \"aws sso login --profile %s\"", profileName);
  std::string startUrl, ssoRegion, cacheKey;
  // The two layouts differ in where the start URL and region come from and in the cache key: the
  // session's name here, the start URL otherwise. With a session, the profile's own start URL and
  // region are ignored.
  if (const std::string sessionName = setting(profile, "sso_session"); !sessionName.empty()) {
    const auto session = config.ssoSession(sessionName);
    if (!session) return fail(format("%s: the sso-session %q does not exist", what, sessionName));
    startUrl = setting(*session, "sso_start_url");
    ssoRegion = setting(*session, "sso_region");
    cacheKey = sessionName;
  } else {
    startUrl = setting(profile, "sso_start_url");
    ssoRegion = setting(profile, "sso_region");
    cacheKey = startUrl;
  }
  // Account and role are read from the profile in both layouts, so several profiles can share one
  // session.
  const std::string accountId = setting(profile, "sso_account_id");
  const std::string roleName = setting(profile, "sso_role_name");
  using Required = std::pair<const char*, const std::string*>;
  // Checked in this order, and the first empty setting is the one reported. The start URL is
  // required even with a session, although the request doesn't use it.
  for (const auto& [key, value] :
       {Required{"sso_start_url", &startUrl}, Required{"sso_region", &ssoRegion},
        Required{"sso_account_id", &accountId}, Required{"sso_role_name", &roleName}}) {
    if (value->empty()) return fail(format("%s: %s is not set", what, key));
  }
  // The region becomes part of the host name below, so it is checked before a URL is built and the
  // token is sent there.
  if (auto valid = validateRegion(ssoRegion); !valid) return fail(format("%s: %v", what, valid.error()));

  TRY_ASSIGN(const CachedToken token, readCachedToken(context, cacheKey, what, loginHint));

  const std::string base = endpointOverride(context.env, "SSO")
                               .value_or("https://portal.sso." + ssoRegion + "." + dnsSuffix(ssoRegion));
  http::Request request;
  request.url = joinUrl(
      base, "/federation/credentials?" + formEncode({{"account_id", accountId}, {"role_name", roleName}}));
  // The token travels in a header, which keeps it out of the URL.
  request.headers.add("x-amz-sso_bearer_token", token.accessToken);
  auto response = context.httpClient().send(request);
  if (!response) return fail(format("%s: %v", what, response.error()));
  if (response->statusCode != 200) {
    // The portal can reject a token that the cache still shows as unexpired, so this case gets the
    // login hint too.
    if (response->statusCode == 401)
      return fail(format("%s: the SSO session is no longer valid; %s", what, loginHint));
    return fail(format("%s: the SSO portal answered %s", what, response->status));
  }
  TRY_ASSIGN(Credentials credentials, credentialsFromJson(response->body, kSsoKeys, what, "roleCredentials"));
  // Records which provider the credentials came from.
  credentials.source = "sso";
  return credentials;
}

}  // namespace orvane::aws
