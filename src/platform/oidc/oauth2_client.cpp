/*
 * Runs the client side of OAuth 2.0: it builds the authorization URL, starts the device flow, and
 * trades codes and refresh tokens for access tokens. The token grants meet in retrieveToken(),
 * which picks how the client identifies itself; postToken() then sends the form through postForm()
 * and has parseTokenResponse() read the answer. The authentication style that worked is remembered
 * per endpoint URL in an AuthStyleCache, so later requests need one attempt. Tokens are returned
 * and not stored here, so the caller has to keep them.
 */
#include "platform/oidc/oauth2_client.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <optional>

#include "platform/base64.hpp"
#include "platform/format.hpp"
#include "platform/media_type.hpp"
#include "platform/server_text.hpp"

namespace orvane::oidc {

namespace {

using std::chrono::system_clock;

// The whole text must be one decimal number: "3600" passes, while "", " 3600", "+3600", "3600s"
// and values beyond 64 bits give nullopt.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A lifetime of 0 gives the default time_point, which Token::valid() reads as "does not expire".
// Otherwise 3600 at 12:00 gives 13:00, and a negative lifetime gives a time already past. The
// clamp keeps the addition from overflowing the clock's range.
system_clock::time_point expiryFrom(std::int64_t expiresIn, system_clock::time_point now) {
  if (expiresIn == 0) return {};
  // Servers have sent absurd values; a year of seconds beyond 32 bits is plenty.
  if (expiresIn > INT_MAX) expiresIn = INT_MAX;
  if (expiresIn < INT_MIN) expiresIn = INT_MIN;
  return now + std::chrono::seconds(expiresIn);
}

std::string stringField(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Whether a refusal of the token endpoint is about the client's credentials:
// a 401, or the error code "invalid_client" (RFC 6749 section 5.2) in a JSON
// or form-encoded answer.
bool refusesClient(int statusCode, const std::string& body) {
  // A 400 with the code "invalid_grant" is not such a refusal: there the grant was turned down,
  // not the client.
  return statusCode == 401 || parseOAuthError(body).error == "invalid_client";
}

}  // namespace

// A JSON object is read as such, and any other body as a form. A missing field comes back as "",
// so an empty error means that the body carried no usable code.
OAuthError parseOAuthError(const std::string& body) {
  const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) return {stringField(parsed, "error"), stringField(parsed, "error_description")};
  const url::ParsedQuery query = url::parseQuery(body);
  const auto first = [&query](const char* key) {
    const auto found = query.values.find(key);
    return found == query.values.end() || found->second.empty() ? std::string() : found->second.front();
  };
  return {first("error"), first("error_description")};
}

// A missing key and a key whose value is null both give JSON null, so callers cannot tell them
// apart.
nlohmann::json Token::extra(const std::string& key) const {
  const auto found = raw.find(key);
  return found != raw.end() ? *found : nlohmann::json();
}

bool Token::valid(system_clock::time_point now) const {
  if (accessToken.empty()) return false;
  if (expiry == system_clock::time_point{}) return true;
  // The ten seconds keep a token from running out on its way to the server: with an expiry of
  // 12:00:00 it counts as valid up to and including 11:59:50.
  return now <= expiry - std::chrono::seconds(10);
}

// The lock covers only this lookup. Two threads may both find "unknown" and both probe the
// endpoint; the later remember() then simply overwrites the earlier one.
ClientAuthStyle AuthStyleCache::lookup(const std::string& tokenURL) const {
  const std::lock_guard lock(mutex_);
  const auto found = styles_.find(tokenURL);
  return found == styles_.end() ? ClientAuthStyle::unknown : found->second;
}

void AuthStyleCache::remember(const std::string& tokenURL, ClientAuthStyle style) {
  const std::lock_guard lock(mutex_);
  styles_[tokenURL] = style;
}

AuthStyleCache& processAuthStyleCache() {
  // A function-local static is constructed once, on first use, even when several threads arrive
  // together.
  static AuthStyleCache cache;
  return cache;
}

std::string OAuth2Client::authCodeURL(const std::string& state, const url::Values& extra) const {
  url::Values values{{"response_type", {"code"}}, {"client_id", {config_.clientID}}};
  if (!config_.redirectURL.empty()) values["redirect_uri"] = {config_.redirectURL};
  if (!config_.scopes.empty()) {
    std::string scope;
    // OAuth wants the scopes as one space-separated value: {"openid", "email"} becomes "openid
    // email".
    for (const std::string& s : config_.scopes) scope += (scope.empty() ? "" : " ") + s;
    values["scope"] = {scope};
  }
  if (!state.empty()) values["state"] = {state};
  // Comes last, so an extra parameter replaces a standard one of the same name instead of adding a
  // second value.
  for (const auto& [key, list] : extra) values[key] = list;
  // An authorization URL that already has a query, such as one ending in "?tenant=a", is extended
  // with "&" so that its own parameters survive.
  const char separator = config_.authURL.find('?') == std::string::npos ? '?' : '&';
  return config_.authURL + separator + url::encodeQuery(values);
}

// The redirect URI is sent again because RFC 6749 requires it to match the one in the
// authorization request. Entries of extra override the standard fields; a PKCE "code_verifier" can
// be passed that way.
Result<Token> OAuth2Client::exchange(const std::string& code, const url::Values& extra) const {
  url::Values form{{"grant_type", {"authorization_code"}}, {"code", {code}}};
  if (!config_.redirectURL.empty()) form["redirect_uri"] = {config_.redirectURL};
  for (const auto& [key, list] : extra) form[key] = list;
  return retrieveToken(std::move(form));
}

Result<DeviceAuthorization> OAuth2Client::authorizeDevice(const std::string& endpoint) const {
  url::Values form;
  if (!config_.scopes.empty()) {
    std::string scope;
    for (const std::string& s : config_.scopes) scope += (scope.empty() ? "" : " ") + s;
    form["scope"] = {scope};
  }
  // The same client authentication as at the token endpoint, learnt the same way.
  ClientAuthStyle style = cache_->lookup(endpoint);
  const bool known = style != ClientAuthStyle::unknown;
  if (!known) style = ClientAuthStyle::inHeader;
  auto response = postForm(endpoint, form, style);
  // The second attempt is made only while the style is unknown and only when the client itself was
  // refused. A transport error or another refusal goes straight to the checks below.
  if (response && !known && refusesClient(response->statusCode, response->body)) {
    style = ClientAuthStyle::inParams;
    response = postForm(endpoint, form, style);
  }
  if (!response) return fail(errorf("device authorization request failed: %v", response.error()));
  if (response->statusCode < 200 || response->statusCode > 299) {
    const OAuthError refusal = parseOAuthError(response->body);
    if (!refusal.error.empty()) {
      // Server text passes through serverText() before it enters the message, and the status line
      // stands in when there is no description.
      return fail(
          format("device authorization refused: %s: %s", serverText(refusal.error),
                 serverText(refusal.errorDescription.empty() ? response->status : refusal.errorDescription)));
    }
    return fail(format("device authorization refused: %s", response->status));
  }
  // Any 2xx answer proves that the client was accepted, so the style is kept even if the body then
  // fails to parse.
  if (!known) cache_->remember(endpoint, style);
  return parseDeviceAuthorization(response->body);
}

// While the user has not yet decided, RFC 8628 servers refuse with codes such as
// "authorization_pending", which the caller can read from refusal. It is written only on an answer
// outside 2xx: a transport failure leaves it as it was, and a success may leave the refusal of a
// first attempt in it, so the result must be looked at first.
Result<Token> OAuth2Client::exchangeDeviceCode(const std::string& deviceCode, OAuthError* refusal) const {
  return retrieveToken(
      {{"grant_type", {"urn:ietf:params:oauth:grant-type:device_code"}}, {"device_code", {deviceCode}}},
      refusal);
}

Result<Token> OAuth2Client::refresh(const std::string& refreshToken) const {
  if (refreshToken.empty()) return fail("oauth2: token expired and refresh token is not set");
  TRY_ASSIGN(Token token,
             retrieveToken({{"grant_type", {"refresh_token"}}, {"refresh_token", {refreshToken}}}));
  // A server may leave out the refresh token when the old one stays in force; carrying it over
  // keeps the next refresh possible.
  if (token.refreshToken.empty()) token.refreshToken = refreshToken;
  return token;
}

// The caller must keep the returned token in place of the held one, since a refresh may have
// replaced the refresh token as well. An expired token without a refresh token fails in refresh()
// before any request is sent.
Result<Token> OAuth2Client::token(const Token& held) const {
  if (held.valid(clock_->now())) return held;
  return refresh(held.refreshToken);
}

Result<Token> OAuth2Client::retrieveToken(url::Values form, OAuthError* refusal) const {
  const ClientAuthStyle known = cache_->lookup(config_.tokenURL);
  // A remembered style gets one attempt, and a failure leaves the cache entry in place.
  if (known != ClientAuthStyle::unknown) return postToken(form, known, nullptr, refusal);
  // Providers differ in where they want the client's credentials (RFC 6749
  // section 2.3.1 prefers HTTP Basic); try that first, then the form.
  // Only a refusal of the client's credentials is worth the other way: any
  // other refusal (a spent refresh token above all) must not be presented
  // twice, since providers that detect reuse revoke the whole session.
  bool clientRefused = false;
  auto inHeader = postToken(form, ClientAuthStyle::inHeader, &clientRefused, refusal);
  if (inHeader) {
    cache_->remember(config_.tokenURL, ClientAuthStyle::inHeader);
    return inHeader;
  }
  // clientRefused also stays false after a transport error or a 2xx answer that could not be
  // parsed. The grant may have been used up by then, so the first error is returned as it is.
  if (!clientRefused) return inHeader;
  auto inParams = postToken(form, ClientAuthStyle::inParams, nullptr, refusal);
  if (inParams) cache_->remember(config_.tokenURL, ClientAuthStyle::inParams);
  return inParams;
}

Result<http::Response> OAuth2Client::postForm(const std::string& target, const url::Values& form,
                                              ClientAuthStyle style) const {
  http::Request request;
  request.method = "POST";
  request.url = target;
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  url::Values body = form;
  if (style == ClientAuthStyle::inHeader) {
    // RFC 6749 section 2.3.1: both parts are form-encoded before the Basic encoding.
    const std::string credentials =
        url::queryEscape(config_.clientID) + ":" + url::queryEscape(config_.clientSecret);
    request.headers.set("Authorization", "Basic " + base64::encode(credentials));
  } else {
    body["client_id"] = {config_.clientID};
    // A public client has no secret and sends only its ID, not an empty "client_secret".
    if (!config_.clientSecret.empty()) body["client_secret"] = {config_.clientSecret};
  }
  request.body = url::encodeQuery(body);
  return client_->send(request);
}

Result<Token> OAuth2Client::postToken(const url::Values& form, ClientAuthStyle style, bool* clientRefused,
                                      OAuthError* refusal) const {
  auto response = postForm(config_.tokenURL, form, style);
  if (!response) return fail(errorf("oauth2: cannot fetch token: %v", response.error()));
  if (response->statusCode < 200 || response->statusCode > 299) {
    // Written only for an answer outside 2xx, so the caller has to start it at false. It is null
    // where no second attempt could follow.
    if (clientRefused) *clientRefused = refusesClient(response->statusCode, response->body);
    if (refusal) *refusal = parseOAuthError(response->body);
    return fail(
        format("oauth2: cannot fetch token: %s\nResponse: %s", response->status, serverText(response->body)));
  }
  // The clock is read after the answer has arrived, so the lifetime counts from receipt.
  return parseTokenResponse(response->headers.get("Content-Type").value_or(""), response->body,
                            clock_->now());
}

// The media type decides how the body is read: form data for the two types named below, JSON for
// anything else, including a missing Content-Type. Both branches fill token.raw, so extra() works
// the same after either.
Result<Token> parseTokenResponse(const std::string& contentType, const std::string& body,
                                 system_clock::time_point now) {
  Token token;
  const std::string type = http::mediaTypeOf(contentType);
  if (type == "application/x-www-form-urlencoded" || type == "text/plain") {
    const url::ParsedQuery parsed = url::parseQuery(body);
    if (parsed.error) return fail(errorf("oauth2: cannot parse response: %v", *parsed.error));
    // Of a repeated key only the first value is kept.
    for (const auto& [key, values] : parsed.values) token.raw[key] = values.empty() ? "" : values.front();
    token.accessToken = stringField(token.raw, "access_token");
    token.tokenType = stringField(token.raw, "token_type");
    token.refreshToken = stringField(token.raw, "refresh_token");
    // A malformed lifetime in a form answer counts as none.
    token.expiry = expiryFrom(parseInteger(stringField(token.raw, "expires_in")).value_or(0), now);
  } else {
    nlohmann::json parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object())
      return fail("oauth2: cannot parse json: not a JSON object");
    token.raw = std::move(parsed);
    token.accessToken = stringField(token.raw, "access_token");
    token.tokenType = stringField(token.raw, "token_type");
    token.refreshToken = stringField(token.raw, "refresh_token");
    // An absent or null "expires_in" leaves the expiry at its default, which means that the token
    // does not expire.
    if (const auto expiresIn = token.raw.find("expires_in");
        expiresIn != token.raw.end() && !expiresIn->is_null()) {
      std::optional<std::int64_t> seconds;
      // Tested first because is_number_integer() is also true for unsigned values. The value is
      // capped before the cast, so one above the int64_t range cannot turn negative.
      if (expiresIn->is_number_unsigned()) {
        seconds =
            static_cast<std::int64_t>(std::min<std::uint64_t>(expiresIn->get<std::uint64_t>(), INT_MAX));
      } else if (expiresIn->is_number_integer()) {
        seconds = expiresIn->get<std::int64_t>();
      } else if (expiresIn->is_string()) {
        seconds = parseInteger(expiresIn->get<std::string>());
      }
      // Seconds sent as a string are accepted, so "3600" works like 3600, but 3600.5, true or
      // "soon" fail the whole answer, unlike in the form branch.
      if (!seconds) return fail("oauth2: cannot parse json: \"expires_in\" is not a whole number");
      token.expiry = expiryFrom(*seconds, now);
    }
  }
  // This also catches a 2xx answer whose body holds only an error, and an access token that is not
  // a string.
  if (token.accessToken.empty()) return fail("oauth2: server response missing access_token");
  return token;
}

}  // namespace orvane::oidc
