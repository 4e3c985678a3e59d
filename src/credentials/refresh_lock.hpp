// Single-flight token refresh across processes: an advisory lock per
// kubeconfig user entry, held around check, refresh and rewrite, and the
// tokens that entry holds, read again under the lock.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "credentials/oidc_token.hpp"
#include "kubeconfig/path_options.hpp"
#include "platform/error.hpp"
#include "platform/file_lock.hpp"

namespace orvane::credentials {

// The tokens a kubeconfig user entry holds for the token command.
struct EntryTokens {
  std::string idToken;
  std::string refreshToken;
  std::string accessToken;
  OptionalTime accessTokenExpiry;
};

// The tokens of a user entry body in the exec form that runs "token
// --type=oidc", or in the legacy "oidc" auth-provider form; nothing for any
// other entry.
std::optional<EntryTokens> entryTokens(const nlohmann::json& userBody);

// A stable name of `text` for file names: 16 hex digits of a hash of it, so
// that no text can steer a path.
std::string fileNameHash(std::string_view text);

// This program's directory under the user's cache directory: "brovia/orvane"
// under $XDG_CACHE_HOME when that is an absolute path (relative ones are
// ignored), else under $HOME/.cache. Fails with "no cache directory: neither
// XDG_CACHE_HOME nor HOME is set".
Result<std::string> cacheDirectory(const VariableLookup& variables = processVariable);

// The directory of the refresh locks, ours alone: "locks" in cacheDirectory(),
// so that the user's kubeconfig directory keeps only what kubectl puts there.
Result<std::string> refreshLockDirectory();

// The lock file of user `user` of the kubeconfig file `kubeconfigFile` in
// `directory`, named after a hash of the file's absolute path and the user
// name: no user name can steer the path, and entries of different kubeconfig
// files never share a lock.
std::string refreshLockPath(const std::string& directory, const std::string& kubeconfigFile,
                            const std::string& user);

// A held refresh lock; released when destroyed.
class RefreshLock {
 public:
  // Locks the refresh of user `user` of the kubeconfig files in effect under
  // `paths`, waiting up to `wait` for another process that holds it. The lock
  // file lives in refreshLockDirectory(), created with mode 0700. Nothing
  // when no readable file in effect holds that user (then there is no entry to
  // coordinate through) or when there is no cache directory. Fails with "timed out after %v waiting for
  // another token refresh of user %q" when the lock stays held, or when the lock file cannot be opened.
  static Result<std::optional<RefreshLock>> acquire(const kubeconfig::PathOptions& paths,
                                                    const std::string& user, std::chrono::milliseconds wait);

  // The tokens of the user entry as the files hold them now (read under the
  // lock); nothing when the entry is gone, unreadable or of another form.
  std::optional<EntryTokens> currentTokens() const;

  const std::string& path() const { return lock_.path(); }

 private:
  RefreshLock(file_lock::AdvisoryLock lock, kubeconfig::PathOptions paths, std::string user)
      : lock_(std::move(lock)), paths_(std::move(paths)), user_(std::move(user)) {}

  file_lock::AdvisoryLock lock_;
  kubeconfig::PathOptions paths_;
  std::string user_;
};

}  // namespace orvane::credentials
