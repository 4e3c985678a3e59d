/*
 * Polls the token endpoint in a loop until it yields a token or an error that ends the wait. Every
 * round sleeps first, then checks the deadline, then sends one request, whose refusal code decides
 * between another round and failure.
 */
#include "platform/oidc/device_poll.hpp"

#include <algorithm>

#include "platform/format.hpp"
#include "platform/server_text.hpp"

namespace orvane::oidc {

const Error& ErrDeviceAccessDenied() {
  static const Error err("the sign-in was denied at the identity provider (access_denied)");
  return err;
}

const Error& ErrDeviceCodeExpired() {
  static const Error err(
      "the device code expired before the sign-in was approved (expired_token); run the login again");
  return err;
}

Result<Token> pollDeviceToken(const OAuth2Client& client, const DeviceAuthorization& authorization,
                              const Clock& clock, const Sleeper& sleeper) {
  const auto deadline = clock.now() + authorization.expiresIn;
  // Clamped again because a DeviceAuthorization not filled by parseDeviceAuthorization has an
  // interval of 0, which would poll without pause.
  auto interval = std::clamp(authorization.interval, kMinPollInterval, kMaxPollInterval);
  for (;;) {
    sleeper.sleepFor(interval);
    // Checked after the sleep so that no request goes out past the deadline.
    if (clock.now() >= deadline) return fail(ErrDeviceCodeExpired());
    // Fresh each round, so an earlier poll's code cannot be mistaken for this one's.
    OAuthError refusal;
    auto token = client.exchangeDeviceCode(authorization.deviceCode, &refusal);
    if (token) return token;
    if (refusal.error == "authorization_pending") continue;
    if (refusal.error == "slow_down") {
      // The longer interval stays for all later polls: 5 s becomes 10 s, then 15 s.
      interval = std::min(interval + std::chrono::seconds(5), kMaxPollInterval);
      continue;
    }
    if (refusal.error == "access_denied") return fail(ErrDeviceAccessDenied());
    if (refusal.error == "expired_token") return fail(ErrDeviceCodeExpired());
    if (!refusal.error.empty()) {
      return fail(
          format("the identity provider refused the device code: %s%s", serverText(refusal.error),
                 refusal.errorDescription.empty() ? "" : ": " + serverText(refusal.errorDescription)));
    }
    return fail(errorf("unable to poll the token endpoint: %v", token.error()));
  }
}

}  // namespace orvane::oidc
