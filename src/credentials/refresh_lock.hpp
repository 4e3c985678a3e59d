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

// The lock file of user `user` of the kubeconfig file `kubeconfigFile`: beside
// that file, named after it and a hash of the user name (so that no user name
// can steer the path).
std::string refreshLockPath(const std::string& kubeconfigFile, const std::string& user);

// A held refresh lock; released when destroyed.
class RefreshLock {
 public:
  // Locks the refresh of user `user` of the kubeconfig files in effect under
  // `paths`, waiting up to `wait` for another process that holds it. Nothing
  // when no readable file in effect holds that user: then there is no entry
  // to coordinate through. Fails with "timed out after %v waiting for another
  // token refresh of user %q" when the lock stays held, or when the lock file
  // cannot be opened.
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
