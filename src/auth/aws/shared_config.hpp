// The AWS shared credentials and config files, and the profile they select.
#pragma once

#include <optional>
#include <string>

#include "auth/aws/credentials.hpp"
#include "auth/aws/ini_file.hpp"
#include "platform/error.hpp"

namespace orvane::aws {

// Both shared files, read once.
class SharedConfig {
 public:
  SharedConfig() = default;
  SharedConfig(IniFile credentialsFile, IniFile configFile);

  // The settings of profile `name`: the config file's "[profile NAME]" (or
  // "[default]" for "default") overlaid by the credentials file's "[NAME]",
  // whose settings win. Nothing when neither file has the profile.
  std::optional<IniSection> profile(const std::string& name) const;

  // The settings of the config file's "[sso-session NAME]", or nothing.
  std::optional<IniSection> ssoSession(const std::string& name) const;

 private:
  IniFile credentials_;
  IniFile config_;
};

// The profile that the environment selects: AWS_PROFILE, else
// AWS_DEFAULT_PROFILE, else "default". `explicitlySet` tells whether a
// variable named it.
struct ProfileSelection {
  std::string name;
  bool explicitlySet = false;
};
ProfileSelection selectProfile(const Environment& env);

// The paths of the two files: AWS_SHARED_CREDENTIALS_FILE and AWS_CONFIG_FILE
// (a leading "~/" is the home directory), else ".aws/credentials" and
// ".aws/config" under HOME. Empty when neither is set nor HOME known.
std::string credentialsFilePath(const Environment& env);
std::string configFilePath(const Environment& env);

// Reads and parses both files. A file that does not exist counts as empty;
// one that cannot be read or parsed is an error.
Result<SharedConfig> loadSharedConfig(const Environment& env);

// A path with a leading "~/" made absolute under HOME.
std::string expandHome(const Environment& env, const std::string& path);

}  // namespace orvane::aws
