// The device authorization grant (RFC 8628): the provider's answer to the
// device authorization request, and the bounds this program puts on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/error.hpp"

namespace orvane::oidc {

// What the device authorization endpoint answered (RFC 8628 section 3.2).
struct DeviceAuthorization {
  std::string deviceCode;
  std::string userCode;
  std::string verificationURI;
  std::string verificationURIComplete;  // "" when not given
  std::chrono::seconds expiresIn{0};
  std::chrono::seconds interval{0};  // within [kMinPollInterval, kMaxPollInterval]
};

// The poll interval when the answer names none (RFC 8628 section 3.2).
inline constexpr std::chrono::seconds kDefaultPollInterval{5};
// Whatever the provider says, polls are at least this far apart (never a busy
// loop) and at most this far (a login within a lifetime).
inline constexpr std::chrono::seconds kMinPollInterval{1};
inline constexpr std::chrono::seconds kMaxPollInterval{60};
// The longest device code lifetime waited for; the lifetime when the answer
// names none.
inline constexpr std::chrono::seconds kMaxDeviceCodeLifetime{std::chrono::hours(1)};
inline constexpr std::chrono::seconds kDefaultDeviceCodeLifetime{std::chrono::minutes(15)};
// Larger answers, and longer codes or URIs, are refused.
inline constexpr std::size_t kMaxDeviceAuthorizationBytes = 64 * 1024;
inline constexpr std::size_t kMaxDeviceFieldBytes = 2048;

// Decodes the answer `body`. The device code, the user code and the
// verification URI ("verification_url" is taken for it too) must be non-empty
// strings; the texts shown to the user must hold no control characters; the
// interval and lifetime, when given, must be whole numbers and are brought
// within the bounds above.
Result<DeviceAuthorization> parseDeviceAuthorization(const std::string& body);

// Whether the browser may be sent to `uri` without asking: an "https" URI, or
// an "http" one on a loopback address.
bool openableVerificationURI(const std::string& uri);

}  // namespace orvane::oidc
