// Waiting for the user to approve a device authorization: the polls of the
// token endpoint as RFC 8628 section 3.5 orders them.
#pragma once

#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/oidc/device_authorization.hpp"
#include "platform/oidc/oauth2_client.hpp"
#include "platform/sleeper.hpp"

namespace orvane::oidc {

// The errors that end the wait at the user's or the provider's word.
const Error& ErrDeviceAccessDenied();
const Error& ErrDeviceCodeExpired();

// Polls the token endpoint with the device code until it hands out a token:
// each poll waits the interval first; "authorization_pending" waits again,
// "slow_down" makes the interval 5 seconds longer (up to kMaxPollInterval),
// "access_denied" fails with ErrDeviceAccessDenied(), "expired_token" or the
// code's lifetime running out (by `clock`) with ErrDeviceCodeExpired(). Any
// other refusal fails with the provider's error and description; a request
// that fails fails the wait.
Result<Token> pollDeviceToken(const OAuth2Client& client, const DeviceAuthorization& authorization,
                              const Clock& clock, const Sleeper& sleeper);

}  // namespace orvane::oidc
