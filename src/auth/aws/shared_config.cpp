/*
 * Finds, reads and merges the two shared AWS files. loadSharedConfig resolves each path from the
 * environment, parses the credentials file and then the config file, and stops at the first error.
 * The resulting SharedConfig keeps the files apart and answers from memory; profile merges them
 * afresh on each call and returns a copy.
 */
#include "auth/aws/shared_config.hpp"

#include <utility>

#include "platform/files.hpp"
#include "platform/format.hpp"

namespace orvane::aws {

SharedConfig::SharedConfig(IniFile credentialsFile, IniFile configFile)
    : credentials_(std::move(credentialsFile)), config_(std::move(configFile)) {}

std::optional<IniSection> SharedConfig::profile(const std::string& name) const {
  std::optional<IniSection> merged;
  const auto overlay = [&](const IniSection& section) {
    // Created by the first section found, so a profile that exists without settings gives an empty
    // map, not nothing.
    if (!merged) merged.emplace();
    // Merges key by key, so the overlays below must run from lowest to highest precedence; keys
    // that a later section lacks survive.
    for (const auto& [key, value] : section) (*merged)[key] = value;
  };
  // In the config file "[default]" and "[profile default]" both name the
  // default profile; the prefixed form wins when both exist.
  if (name == "default") {
    if (const auto it = config_.find("default"); it != config_.end()) overlay(it->second);
  }
  if (const auto it = config_.find("profile " + name); it != config_.end()) overlay(it->second);
  if (const auto it = credentials_.find(name); it != credentials_.end()) overlay(it->second);
  return merged;
}

std::optional<IniSection> SharedConfig::ssoSession(const std::string& name) const {
  if (const auto it = config_.find("sso-session " + name); it != config_.end()) return it->second;
  return std::nullopt;
}

ProfileSelection selectProfile(const Environment& env) {
  // A variable that names "default" still counts as explicit.
  if (auto name = nonEmpty(env, "AWS_PROFILE")) return {*name, true};
  if (auto name = nonEmpty(env, "AWS_DEFAULT_PROFILE")) return {*name, true};
  return {"default", false};
}

std::string expandHome(const Environment& env, const std::string& path) {
  if (path == "~" || path.starts_with("~/")) {
    // Drops just the tilde: with HOME=/home/u, "~/x" becomes "/home/u/x". Without HOME, or for
    // "~bob/x", the path stays as written.
    if (auto home = nonEmpty(env, "HOME")) return *home + path.substr(1);
  }
  return path;
}

namespace {

std::string pathFrom(const Environment& env, const char* variable, const char* underHome) {
  if (auto path = nonEmpty(env, variable)) return expandHome(env, *path);
  if (auto home = nonEmpty(env, "HOME")) return *home + "/" + underHome;
  return "";
}

Result<IniFile> readIni(const std::string& path) {
  // An empty path is how pathFrom says that no location is known; it counts as a file without
  // sections.
  if (path.empty()) return IniFile{};
  auto text = files::readRegularFile(path, files::kMaxSettingsFileBytes);
  if (!text) {
    if (isError(text.error(), ErrNotExist())) return IniFile{};
    return fail(text.error());
  }
  return parseIni(*text, path);
}

}  // namespace

std::string credentialsFilePath(const Environment& env) {
  return pathFrom(env, "AWS_SHARED_CREDENTIALS_FILE", ".aws/credentials");
}

std::string configFilePath(const Environment& env) {
  return pathFrom(env, "AWS_CONFIG_FILE", ".aws/config");
}

Result<SharedConfig> loadSharedConfig(const Environment& env) {
  TRY_ASSIGN(IniFile credentialsFile, readIni(credentialsFilePath(env)));
  TRY_ASSIGN(IniFile configFile, readIni(configFilePath(env)));
  return SharedConfig(std::move(credentialsFile), std::move(configFile));
}

}  // namespace orvane::aws
