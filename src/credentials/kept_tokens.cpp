/*
 * Stores refreshed tokens as a small JSON file, one per pair of kubeconfig path and user. Callers
 * get the file's path from keptTokensPath and pass it to the write, read and remove functions,
 * while the two query functions derive it themselves. A stored hash of the spent refresh token
 * ties the kept tokens to the entry they replace. Reading treats damaged content as absence,
 * whereas writing and removing report their failures.
 */
#include "credentials/kept_tokens.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"
#include "platform/files.hpp"
#include "platform/format.hpp"

namespace orvane::credentials {
namespace {

constexpr const char* kKeptTokensDirectory = "/kept-tokens/";
// Far more than four tokens ever take; a larger file is no file of ours.
constexpr std::size_t kMaxKeptTokensBytes = 1 << 20;

// Checking the type first matters because get<std::string>() throws on a value of another type; a
// missing or wrongly typed member becomes an empty string.
std::string stringAt(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::string refreshTokenHash(const std::string& refreshToken) {
  return fileNameHash(refreshToken);
}

Result<std::string> keptTokensPath(const std::string& kubeconfigPath, const std::string& user,
                                   const VariableLookup& variables) {
  // The newline keeps the two names apart in the hash input: without it "ab" with "c" and "a" with
  // "bc" would share one file.
  TRY_ASSIGN(const std::string cache, cacheDirectory(variables));
  // The user name and the path come from the entry: hashed, they cannot steer the path.
  return cache + kKeptTokensDirectory + fileNameHash(kubeconfigPath + '\n' + user) + ".json";
}

Result<void> keepTokens(const std::string& path, const KeptTokens& kept) {
  nlohmann::json document = {{"id_token", kept.tokens.idToken},
                             {"refresh_token", kept.tokens.refreshToken},
                             {"access_token", kept.tokens.accessToken},
                             {"replaces", kept.replacedRefreshTokenHash}};
  // The expiry is a plain integer count that readKeptTokens takes as seconds since the epoch; the
  // member is left out when there is no expiry.
  if (kept.tokens.accessTokenExpiry) {
    document["access_token_expiry"] = kept.tokens.accessTokenExpiry->time_since_epoch().count();
  }
  atomic_file::WriteOptions options;
  options.newFileMode = 0600;
  options.directoryMode = 0700;
  options.symlinks = atomic_file::Symlinks::replace;
  options.existingMode = atomic_file::ExistingMode::reset;
  return atomic_file::writeFile(path, document.dump(), options);
}

std::optional<KeptTokens> readKeptTokens(const std::string& path) {
  auto text = files::readRegularFile(path, kMaxKeptTokensBytes);
  if (!text) return std::nullopt;
  // With exceptions off, bad JSON gives a discarded value, which is not an object, so the next
  // test covers both damaged text and JSON of another shape.
  const nlohmann::json document = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  KeptTokens kept;
  kept.tokens.idToken = stringAt(document, "id_token");
  kept.tokens.refreshToken = stringAt(document, "refresh_token");
  kept.tokens.accessToken = stringAt(document, "access_token");
  kept.replacedRefreshTokenHash = stringAt(document, "replaces");
  if (const auto expiry = document.find("access_token_expiry");
      expiry != document.end() && expiry->is_number_integer()) {
    kept.tokens.accessTokenExpiry =
        std::chrono::sys_seconds(std::chrono::seconds(expiry->get<std::int64_t>()));
  }
  // Both an ID token and a refresh token are required; the access token, its expiry and the
  // replaced hash may be missing.
  if (kept.tokens.idToken.empty() || kept.tokens.refreshToken.empty()) return std::nullopt;
  return kept;
}

bool hasNewerKeptTokens(const std::string& kubeconfigPath, const std::string& user,
                        const std::string& refreshToken, const VariableLookup& variables) {
  const auto path = keptTokensPath(kubeconfigPath, user, variables);
  if (!path) return false;
  const auto kept = readKeptTokens(*path);
  // Once the entry holds the new refresh token, its hash no longer matches and the answer turns
  // false, even if the file is still there.
  return kept && kept->replacedRefreshTokenHash == refreshTokenHash(refreshToken);
}

bool keptTokensExist(const std::string& kubeconfigPath, const std::string& user,
                     const VariableLookup& variables) {
  const auto path = keptTokensPath(kubeconfigPath, user, variables);
  struct stat info {};
  return path && ::stat(path->c_str(), &info) == 0;
}

Result<void> forgetKeptTokens(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(format("unable to remove %s: %s", path, std::strerror(errno)));
  }
  return ok();
}

}  // namespace orvane::credentials
