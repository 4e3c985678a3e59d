// Tokens issued by a refresh that could not be written back into the
// kubeconfig (a lock that stayed held, a full disk, an unwritable file). The
// provider has spent the old refresh token by then, so dropping the new ones
// would lose the session: they are kept in a 0600 file of our own under the
// user's cache directory until a later run of the same user entry writes
// them back.
#pragma once

#include <optional>
#include <string>

#include "credentials/oidc_token.hpp"
#include "credentials/refresh_lock.hpp"
#include "platform/error.hpp"

namespace orvane::credentials {

// Tokens kept for one user entry, and which refresh token they replaced.
struct KeptTokens {
  EntryTokens tokens;
  // A hash of the refresh token the refresh spent: the kept tokens are newer
  // than an entry that still holds that one, and stale against any other.
  std::string replacedRefreshTokenHash;
};

// The hash stored in KeptTokens::replacedRefreshTokenHash for `refreshToken`.
std::string refreshTokenHash(const std::string& refreshToken);

// The file that keeps the tokens of user `user` of the kubeconfig named by
// `kubeconfigPath` (the token command's "kubeconfig-path", possibly empty):
// $XDG_CACHE_HOME (when absolute), else $HOME/.cache, then
// "brovia/orvane/kept-tokens/" and a hash of both names.
Result<std::string> keptTokensPath(const std::string& kubeconfigPath, const std::string& user,
                                   const VariableLookup& variables);

// Writes `kept` to `path` atomically, mode 0600, its directories 0700.
Result<void> keepTokens(const std::string& path, const KeptTokens& kept);

// The tokens kept at `path`; nothing when there is no such file or it cannot
// be read as kept tokens (a damaged file is as good as none).
std::optional<KeptTokens> readKeptTokens(const std::string& path);

// Removes the file at `path`; a file that is already gone is no error.
Result<void> forgetKeptTokens(const std::string& path);

}  // namespace orvane::credentials
