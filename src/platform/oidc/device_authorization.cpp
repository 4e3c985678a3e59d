/*
 * Turns the JSON body of a device authorization answer into a DeviceAuthorization, and decides
 * which verification URIs may be opened without asking. parseDeviceAuthorization wraps decode,
 * which checks the size, parses, and then reads one field after another through textField and
 * secondsField, so the first bad field decides the error. Both readers treat a null field as a
 * missing one and leave it to decode whether that is an error or calls for a default. No state is
 * kept between calls.
 */
#include "platform/oidc/device_authorization.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/format.hpp"
#include "platform/url.hpp"

namespace orvane::oidc {
namespace {

using std::chrono::seconds;

bool hasControlCharacter(const std::string& text) {
  // Compared as unsigned: where char is signed, the bytes of UTF-8 sequences (0x80 and up) would
  // be negative, count as below 0x20 and get non-ASCII text refused.
  return std::ranges::any_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// The string field `name`; "" when missing. Fails when it is not a string,
// too long, or (when `shown`) holds control characters.
Result<std::string> textField(const nlohmann::json& answer, const char* name, bool shown) {
  const auto found = answer.find(name);
  if (found == answer.end() || found->is_null()) return std::string();
  if (!found->is_string()) return fail(format("%q is not a string", name));
  std::string text = found->get<std::string>();
  if (text.size() > kMaxDeviceFieldBytes)
    return fail(format("%q is longer than %d bytes", name, kMaxDeviceFieldBytes));
  if (shown && hasControlCharacter(text)) return fail(format("%q holds control characters", name));
  return text;
}

// The whole number of seconds `name`; nothing when missing. A numeric string
// is taken too.
Result<std::optional<std::int64_t>> secondsField(const nlohmann::json& answer, const char* name) {
  const auto found = answer.find(name);
  if (found == answer.end() || found->is_null()) return std::optional<std::int64_t>();
  // Must come before is_number_integer(), which is true for unsigned numbers too: a value above
  // INT64_MAX would turn negative there and end up at the lower bound instead of the upper one.
  if (found->is_number_unsigned()) {
    return std::optional<std::int64_t>(
        static_cast<std::int64_t>(std::min<std::uint64_t>(found->get<std::uint64_t>(), INT64_MAX)));
  }
  // Negative numbers get here and are raised to the minimum by bounded(). A fraction such as 5.0
  // is no integer to the parser and falls through to the error.
  if (found->is_number_integer()) return std::optional<std::int64_t>(found->get<std::int64_t>());
  if (found->is_string()) {
    const std::string text = found->get<std::string>();
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "900" gives 900, while "900s" stops at the "s" and fails, as
    // does a number too large for 64 bits.
    if (!text.empty() && error == std::errc() && end == text.data() + text.size())
      return std::optional<std::int64_t>(value);
  }
  return fail(format("%q is not a whole number of seconds", name));
}

// The fallback is returned as it is; only given values are clamped. For the interval, a missing
// value gives 5 s, 0 gives 1 s and 300 gives 60 s.
seconds bounded(std::optional<std::int64_t> value, seconds fallback, seconds low, seconds high) {
  if (!value) return fallback;
  return seconds(std::clamp<std::int64_t>(*value, low.count(), high.count()));
}

Result<DeviceAuthorization> decode(const std::string& body) {
  if (body.size() > kMaxDeviceAuthorizationBytes)
    return fail(format("the answer is larger than %d bytes", kMaxDeviceAuthorizationBytes));
  const nlohmann::json answer = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (answer.is_discarded() || !answer.is_object()) return fail("the answer is not a JSON object");
  DeviceAuthorization authorization;
  // Not among the texts shown to the user, so control characters are let through here.
  TRY_ASSIGN(authorization.deviceCode, textField(answer, "device_code", /*shown=*/false));
  if (authorization.deviceCode.empty()) return fail("the answer has no \"device_code\"");
  TRY_ASSIGN(authorization.userCode, textField(answer, "user_code", /*shown=*/true));
  if (authorization.userCode.empty()) return fail("the answer has no \"user_code\"");
  TRY_ASSIGN(authorization.verificationURI, textField(answer, "verification_uri", /*shown=*/true));
  if (authorization.verificationURI.empty()) {
    // An older draft's name, which some providers still send.
    TRY_ASSIGN(authorization.verificationURI, textField(answer, "verification_url", /*shown=*/true));
  }
  if (authorization.verificationURI.empty()) return fail("the answer has no \"verification_uri\"");
  TRY_ASSIGN(authorization.verificationURIComplete,
             textField(answer, "verification_uri_complete", /*shown=*/true));
  TRY_ASSIGN(const auto expiresIn, secondsField(answer, "expires_in"));
  TRY_ASSIGN(const auto interval, secondsField(answer, "interval"));
  // The lower bound keeps the lifetime positive: an "expires_in" of 0 becomes 1 s, and 7200 is cut
  // to 3600.
  authorization.expiresIn =
      bounded(expiresIn, kDefaultDeviceCodeLifetime, kMinPollInterval, kMaxDeviceCodeLifetime);
  authorization.interval = bounded(interval, kDefaultPollInterval, kMinPollInterval, kMaxPollInterval);
  return authorization;
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace

Result<DeviceAuthorization> parseDeviceAuthorization(const std::string& body) {
  auto decoded = decode(body);
  if (!decoded) return fail(errorf("invalid device authorization answer: %v", decoded.error()));
  return decoded;
}

bool openableVerificationURI(const std::string& uri) {
  auto parsed = url::parse(uri);
  if (!parsed || parsed->host.empty()) return false;
  if (parsed->scheme == "https") return true;
  return parsed->scheme == "http" && isLoopbackHost(parsed->hostname());
}

}  // namespace orvane::oidc
