// Tokens issued by a refresh, kept the moment they arrive until the
// kubeconfig holds them, and for longer when they cannot be written back (a
// lock that stayed held, a full disk, an unwritable file, a process killed
// while it waits). The provider has spent the old refresh token by then, so
// dropping the new ones would lose the session: they are kept in a 0600 file
// of our own under the user's cache directory until a later run of the same
// user entry writes them back.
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

// Whether tokens are kept for user `user` of `kubeconfigPath` (see
// keptTokensPath) that replace `refreshToken`: then they are newer than the
// entry that holds it. Only their file is read; false when there is none.
bool hasNewerKeptTokens(const std::string& kubeconfigPath, const std::string& user,
                        const std::string& refreshToken, const VariableLookup& variables);

// Whether a file of kept tokens exists for user `user` of `kubeconfigPath`,
// whatever it holds: one stat, for callers that hand such calls on.
bool keptTokensExist(const std::string& kubeconfigPath, const std::string& user,
                     const VariableLookup& variables);

// Removes the file at `path`; a file that is already gone is no error.
Result<void> forgetKeptTokens(const std::string& path);

}  // namespace orvane::credentials
