// The LDAP login: the user's LDAP credentials are packed into a bearer token,
// exchanged for a cluster token by the cluster's in-cluster token service, and
// the issued token is written into kubeconfig as a plain bearer token. The
// plugin never talks to the LDAP server itself.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "platform/environment.hpp"
#include "platform/error.hpp"
#include "platform/logger.hpp"
#include "sts/sts_token.hpp"

namespace orvane::auth::ldap {

// The input of one login.
struct LDAPLoginConfig {
  std::string ClusterName;    // name of the kubeconfig cluster entry
  std::string ClusterServer;  // API server address written into the cluster entry
  std::string User;           // name of the kubeconfig user entry
  std::string LDAPUserName;
  std::string LDAPPassword;  // travels only inside the bearer token
  std::string Audience;      // the API server: reached for the exchange and asked as audience
  std::string LDAPHost;
  std::string KubeConfig;     // explicit kubeconfig file; empty: the default location
  std::string ClusterCACert;  // PEM bytes of the cluster's CA
  // A dry run: the credentials are checked, the token service is not asked,
  // and the entries are printed (on DryRunOutput, else standard output) with a
  // placeholder for the token instead of being written.
  bool DryRun = false;
  std::ostream* DryRunOutput = nullptr;
};

// The token type of the LDAP bearer token.
inline constexpr const char* kLDAPSubjectTokenType = "urn:brovia:params:oauth:token-type:ldap";

// An exchange of the shape of sts::STSToken.
using STSFunc = std::function<Result<sts::STSTokenResult>(const sts::STSParams&)>;

// Logs in with sts::STSToken as the exchange, drawing on the random source
// and the client maker of `environment`, and tells the user through its logger.
Result<void> MainLDAP(const LDAPLoginConfig& config, const Environment& environment);

// Logs in with `exchange`: builds the bearer token, exchanges it, writes the
// issued token into kubeconfig and tells the user, through `logger`, when it
// expires. An exchange failure is returned unchanged; the kubeconfig is
// untouched unless the exchange succeeded.
Result<void> mainLDAPWithSTSFunc(const LDAPLoginConfig& config, const STSFunc& exchange, Logger& logger);

// The standard base64 text of {"user","password","ldaphost","audience"} as
// compact JSON. Fails when any of the four is empty.
Result<std::string> createLDAPBearerToken(const LDAPLoginConfig& config);

}  // namespace orvane::auth::ldap
