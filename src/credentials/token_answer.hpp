// The answer of the token command from tokens that are still good: the part
// of the OIDC token engine that needs neither the network nor the kubeconfig,
// shared by the full program and the small front program that kubectl starts.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "credentials/exec_credential.hpp"
#include "credentials/oidc_token.hpp"
#include "platform/error.hpp"

namespace orvane::credentials {

// The margin before the expiry at which the tokens are replaced.
inline constexpr std::chrono::seconds kRefreshMargin{60};
// The OAuth 2.0 client treats a token as expired this much before its expiry.
inline constexpr std::chrono::seconds kExpiryDelta{10};

// now <= t in whole seconds, exact for any time point and free of overflow
// for far expiries.
bool notAfter(std::chrono::system_clock::time_point now, std::chrono::sys_seconds t);

// Whether the held tokens can be answered without a refresh: in ID-token mode
// while more than the margin remains; in combo mode while the token source
// would hand out the held token (the margin and its own 10 seconds).
bool goodPastMargin(const tokenOIDCConfig& config, std::chrono::sys_seconds expiry,
                    std::chrono::system_clock::time_point now);

// The status for `idToken` (combo mode: the combo token of it and
// `accessToken`) expiring at `expiry`. Fails with "combo token not generated
// : %v".
Result<ExecCredentialStatus> answer(const tokenOIDCConfig& config, std::chrono::sys_seconds expiry,
                                    const std::string& idToken, const std::string& accessToken);

// The status for `config` when its tokens are good past the margin at `now`
// without a refresh; nothing when a refresh is due. Fails with "expiration
// timestamp not found: %v" or answer()'s error.
Result<std::optional<ExecCredentialStatus>> answerWithoutRefresh(const tokenOIDCConfig& config,
                                                                 std::chrono::system_clock::time_point now);

}  // namespace orvane::credentials
