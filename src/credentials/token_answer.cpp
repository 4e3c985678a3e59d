/*
 * Decides whether the held tokens can be handed out as they are and builds the credential status
 * from them. The expiry is worked out first, then compared with the mode's margin, and only tokens
 * that pass are put into a status. An empty result means a refresh is due, while an error means
 * the expiry or the combo token could not be produced.
 */
#include "credentials/token_answer.hpp"

#include "credentials/combo_token.hpp"
#include "platform/format.hpp"

namespace orvane::credentials {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;
using std::chrono::system_clock;

// now < t in whole seconds, exact for any time point and free of overflow
// for far expiries.
bool before(system_clock::time_point now, sys_seconds t) {
  return std::chrono::floor<seconds>(now) < t;
}

}  // namespace

bool notAfter(system_clock::time_point now, sys_seconds t) {
  // Rounding up counts a started second as past: at 100.1 the time 100 is already over, where
  // rounding down would still accept it.
  return std::chrono::ceil<seconds>(now) <= t;
}

bool goodPastMargin(const tokenOIDCConfig& config, sys_seconds expiry, system_clock::time_point now) {
  if (!config.useComboToken()) return before(now, expiry - kRefreshMargin);
  // With an expiry of 1000, ID-token mode is good before 940 and combo mode up to and including
  // 930.
  return notAfter(now, expiry - kRefreshMargin - kExpiryDelta);
}

Result<ExecCredentialStatus> answer(const tokenOIDCConfig& config, sys_seconds expiry,
                                    const std::string& idToken, const std::string& accessToken) {
  ExecCredentialStatus status;
  status.expirationTimestamp = expiry;
  if (!config.useComboToken()) {
    status.token = idToken;
    return status;
  }
  auto combo = EncodedComboToken(idToken, accessToken);
  if (!combo) return fail(errorf("combo token not generated : %v", combo.error()));
  status.token = std::move(*combo);
  return status;
}

Result<std::optional<ExecCredentialStatus>> answerWithoutRefresh(const tokenOIDCConfig& config,
                                                                 system_clock::time_point now) {
  auto expiry = execCredentialStatusExp(config.idToken, config.accessTokenExpiryTime);
  if (!expiry) return fail(errorf("expiration timestamp not found: %v", expiry.error()));
  if (!goodPastMargin(config, *expiry, now)) return std::optional<ExecCredentialStatus>();
  TRY_ASSIGN(ExecCredentialStatus status, answer(config, *expiry, config.idToken, config.accessToken));
  return std::optional<ExecCredentialStatus>(std::move(status));
}

}  // namespace orvane::credentials
