// The options of a ClientConfig login: the `login` flags read by name together
// with the chosen, validated document of the login configuration.
#pragma once

#include <ostream>
#include <string>

#include "auth/oidc/oidc_config.hpp"
#include "cli/command.hpp"
#include "config/client_config_v2alpha1.hpp"
#include "platform/environment.hpp"
#include "platform/error.hpp"

namespace orvane::cli {

// The options of one ClientConfig login.
struct loginConfig {
  std::string ClusterName;
  std::string User;        // kubeconfig user entry; "CLUSTER-orvane-default-user" by default
  std::string KubeConfig;  // explicit kubeconfig file; may be empty
  // A private copy of the chosen document, with `preferred-auth` applied.
  config::v2alpha1::ClientConfig ClientConfig;
  std::string LoginConfigCert;  // not filled here: loginMain handles the file first
  bool DryRun = false;
  bool Validate = false;
  std::string LDAPUserName;  // decoded from base64
  std::string LDAPPassword;  // decoded from base64; never logged
  std::string PreferredAuth;
  auth::oidc::GrantType Grant = auth::oidc::GrantType::authCode;  // from --grant-type
  bool NoBrowser = false;
};

// The values of the --grant-type flag.
inline constexpr const char* kGrantTypeAuthCode = "auth-code";
inline constexpr const char* kGrantTypeDeviceCode = "device-code";

// The --grant-type value `text`; anything else fails with "invalid --grant-type
// %q: use auth-code or device-code".
Result<auth::oidc::GrantType> parseGrantType(const std::string& text);

// "the cluster flag was not specified": returned by parseLoginFlags after it
// printed the cluster listing; loginDecentralized turns it into success.
const Error& ErrMissingCluster();

// A login configuration's file path or URL as a log line may show it (see
// http::redactedURL).
std::string shownLoginConfigSource(const std::string& path);

// Reads the flags and the chosen ClientConfig, applies `preferred-auth` and
// validates the result. Without `cluster` it prints the request to choose one
// and the cluster listing on `writer`, then fails with ErrMissingCluster().
// A URL is fetched through the HTTP client of `environment`; an LDAP password
// the flags do not give is asked for through its secret prompt.
Result<loginConfig> parseLoginFlags(std::ostream& writer, const Command& command,
                                    const Environment& environment);

// Adds the PEM certificates of the file at `path` to the trust of the default
// HTTP client; `displayName` names the certificate in the messages.
Result<void> addCertToSystemCertPool(const std::string& path, const std::string& displayName);

}  // namespace orvane::cli
