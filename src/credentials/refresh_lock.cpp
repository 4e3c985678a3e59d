/*
 * Makes processes that would refresh the same kubeconfig user take turns, and reads the tokens
 * that user's entry holds. Acquiring finds the entry, derives a lock file name from the entry's
 * file and user, and polls that lock until it is taken or the wait is over. The result is a held
 * lock, nothing when there is no entry or cache directory to coordinate through, or an error. The
 * holder then reads the entry again, because a previous holder may have rewritten it in the
 * meantime.
 */
#include "credentials/refresh_lock.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <thread>

#include "kubeconfig/config.hpp"
#include "kubeconfig/local_paths.hpp"
#include "platform/cache_directory.hpp"
#include "platform/files.hpp"
#include "platform/format.hpp"

namespace orvane::credentials {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kOIDCTypeArgument = "--type=oidc";
constexpr milliseconds kFirstPause{1};
constexpr milliseconds kMaxPause{25};

// A missing key and a value that is not a string both read as empty, which the callers treat as
// not given.
std::string stringOf(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The value of "--NAME=VALUE" in `argument` when it names `name`.
std::optional<std::string_view> flagValue(std::string_view argument, std::string_view name) {
  // The shortest match is two dashes, the name and "=", hence the 3; "--id-token=" yields an empty
  // value. Requiring "=" right after the name keeps "access-token" from matching
  // "--access-token-expiry=5", which has a dash there.
  if (argument.size() < name.size() + 3 || argument.substr(0, 2) != "--" ||
      argument.substr(2, name.size()) != name || argument[name.size() + 2] != '=') {
    return std::nullopt;
  }
  return argument.substr(name.size() + 3);
}

std::optional<EntryTokens> execEntryTokens(const nlohmann::json& exec) {
  if (!exec.is_object() || !exec.contains("args")) return std::nullopt;
  const nlohmann::json& args = exec["args"];
  if (!args.is_array()) return std::nullopt;
  EntryTokens tokens;
  bool oidc = false;
  // By index: g++ 12 reports a false null dereference in the iterators at -O3.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const nlohmann::json& item = args[i];
    if (!item.is_string()) continue;
    const auto& argument = item.get_ref<const std::string&>();
    // Matches the single argument only, not "--type" followed by "oidc". It may stand anywhere in
    // the list, so the tokens are collected before it is known whether they count. A repeated flag
    // overwrites the earlier one.
    if (argument == kOIDCTypeArgument) oidc = true;
    if (auto v = flagValue(argument, "id-token")) tokens.idToken = *v;
    if (auto v = flagValue(argument, "refresh-token")) tokens.refreshToken = *v;
    if (auto v = flagValue(argument, "access-token")) tokens.accessToken = *v;
    if (auto v = flagValue(argument, "access-token-expiry")) {
      std::int64_t seconds = 0;
      const auto [end, error] = std::from_chars(v->data(), v->data() + v->size(), seconds);
      // The whole value must be a number, so "12x" is ignored, and 0 means unknown as it does for
      // the command's own flag.
      if (error == std::errc() && end == v->data() + v->size() && seconds != 0) {
        tokens.accessTokenExpiry = std::chrono::sys_seconds(std::chrono::seconds(seconds));
      }
    }
  }
  if (!oidc) return std::nullopt;
  // The secrets travel in the entry's variables; entries written earlier pass
  // them as flags, and a flag wins as it does for the token command.
  const std::map<std::string_view, std::string*> slots = {{"id-token", &tokens.idToken},
                                                          {"refresh-token", &tokens.refreshToken},
                                                          {"access-token", &tokens.accessToken}};
  const auto env = exec.find("env");
  // Variables fill only slots still empty, so a flag wins and, of two non-empty variables with one
  // name, the first. client-secret has no slot and is passed over.
  for (std::size_t i = 0; env != exec.end() && env->is_array() && i < env->size(); ++i) {
    const nlohmann::json& variable = (*env)[i];
    if (!variable.is_object()) continue;
    for (const auto& secret : kSecretFlagVariables) {
      const auto slot = slots.find(secret.flag);
      if (slot == slots.end() || stringOf(variable, "name") != secret.variable || !slot->second->empty())
        continue;
      *slot->second = stringOf(variable, "value");
    }
  }
  return tokens;
}

}  // namespace

std::optional<EntryTokens> entryTokens(const nlohmann::json& userBody) {
  if (!userBody.is_object()) return std::nullopt;
  // An exec object settles the answer even when it yields nothing; auth-provider is looked at only
  // without one.
  if (const auto exec = userBody.find("exec"); exec != userBody.end() && exec->is_object()) {
    return execEntryTokens(*exec);
  }
  const auto provider = userBody.find("auth-provider");
  if (provider == userBody.end() || !provider->is_object() || stringOf(*provider, "name") != "oidc") {
    return std::nullopt;
  }
  const auto settings = provider->find("config");
  if (settings == provider->end() || !settings->is_object()) return std::nullopt;
  return EntryTokens{stringOf(*settings, "id-token"), stringOf(*settings, "refresh-token"), "", std::nullopt};
}

std::string fileNameHash(std::string_view text) {
  return files::nameHash(text);
}

Result<std::string> cacheDirectory(const VariableLookup& variables) {
  return files::programCacheDirectory(variables);
}

Result<std::string> refreshLockDirectory() {
  TRY_ASSIGN(const std::string cache, cacheDirectory());
  return cache + "/locks";
}

std::string refreshLockPath(const std::string& directory, const std::string& kubeconfigFile,
                            const std::string& user) {
  std::string key = kubeconfigFile;
  // The NUL keeps the two parts apart: file "/a" with user "bc" and file "/ab" with user "c" would
  // otherwise give the same key.
  key.push_back('\0');
  key += user;
  return directory + "/token-" + fileNameHash(key) + ".lock";
}

Result<std::optional<RefreshLock>> RefreshLock::acquire(const kubeconfig::PathOptions& paths,
                                                        const std::string& user, milliseconds wait) {
  // A failed lookup is treated like a missing user: the caller gets nothing rather than an error.
  const auto entry = kubeconfig::findEntry(paths, kubeconfig::EntryKind::user, user);
  if (!entry || !*entry || (*entry)->origin.empty()) return std::optional<RefreshLock>();

  // Without a cache directory there is nowhere to coordinate: refresh alone.
  const auto directory = refreshLockDirectory();
  if (!directory) return std::optional<RefreshLock>();
  if (auto made = files::makeDirectories(*directory, 0700); !made) {
    return fail(errorf("unable to create the directory of token refresh locks: %v", made.error()));
  }
  // Ours alone, also when an earlier directory was made with wider bits.
  ::chmod(directory->substr(0, directory->find_last_of('/')).c_str(), 0700);
  ::chmod(directory->c_str(), 0700);
  // The lock is named after the absolute path, so that processes started in different working
  // directories meet at the same file.
  TRY_ASSIGN(const std::string kubeconfigFile, kubeconfig::absolutePath((*entry)->origin));
  auto lock = file_lock::AdvisoryLock::open(refreshLockPath(*directory, kubeconfigFile, user));
  if (!lock) return fail(lock.error());
  // The steady clock keeps the wait unaffected by changes to the system time. The deadline is
  // checked only after a failed try, so a wait of 0 still tries once.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  milliseconds pause = kFirstPause;
  for (;;) {
    TRY_ASSIGN(const bool taken, lock->tryLockExclusive());
    if (taken) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      // The cast drops fractions, so a wait of 1500 ms is reported as 1s.
      return fail(format("timed out after %v waiting for another token refresh of user %q",
                         format("%ds", std::chrono::duration_cast<std::chrono::seconds>(wait).count()),
                         user));
    }
    std::this_thread::sleep_for(pause);
    // The pauses run 1, 2, 4, 8, 16 and then 25 ms, so a short hold is noticed quickly and a long
    // one costs few wakeups.
    pause = std::min(pause * 2, kMaxPause);
  }
  return std::optional<RefreshLock>(RefreshLock(std::move(*lock), paths, user));
}

std::optional<EntryTokens> RefreshLock::currentTokens() const {
  const auto entry = kubeconfig::findEntry(paths_, kubeconfig::EntryKind::user, user_);
  if (!entry || !*entry) return std::nullopt;
  return entryTokens((*entry)->body);
}

}  // namespace orvane::credentials
