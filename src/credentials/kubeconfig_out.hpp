// The kubeconfig entries that provider logins write: a user entry in one of
// four forms (OIDC exec, OIDC legacy auth provider, LDAP bearer token, AWS
// exec), a cluster entry and a context "CLUSTER-USER" that becomes current.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "credentials/oauth2_token.hpp"
#include "credentials/oidc_token.hpp"
#include "kubeconfig/entries.hpp"
#include "kubeconfig/login_write.hpp"
#include "kubeconfig/path_options.hpp"
#include "platform/error.hpp"

namespace orvane::credentials {

// The target of one write.
struct KubeConfigInfo : kubeconfig::LoginTarget {
  // PEM bytes of the cluster's CA, already decoded; may be empty.
  std::string ClusterCACert;
  // Write the user entry only: no cluster, no context, current context unchanged.
  bool UserEntryOnly = false;
  // A dry run: no file is locked, read, created or written; the entries are
  // printed instead, as a kubeconfig, with every secret replaced by
  // kRedactedSecret, on DryRunOutput (standard output when null).
  bool DryRun = false;
  std::ostream* DryRunOutput = nullptr;
};

// The target of a login's write taken from the login's own configuration: a
// record with KubeConfig, User, ClusterName, ClusterServer, ClusterCACert,
// DryRun and DryRunOutput (as the OIDC and LDAP logins' configurations have).
template <class Login>
KubeConfigInfo loginTarget(const Login& login) {
  KubeConfigInfo target{{login.KubeConfig, login.User, login.ClusterName, login.ClusterServer}};
  target.ClusterCACert = login.ClusterCACert;
  target.DryRun = login.DryRun;
  target.DryRunOutput = login.DryRunOutput;
  return target;
}

// What a dry run shows in place of a token, a refresh token or a client secret.
inline constexpr std::string_view kRedactedSecret = "REDACTED";

struct OIDCOutConfig : KubeConfigInfo {
  std::string CommandName;
  std::vector<std::string> CommandArgs;
  std::string ClientID;
  std::string ClientSecret;
  std::string IssuerURL;
  std::string RawIDToken;
  std::optional<credentials::OAuth2Token> OAuth2Token;
  // The identity provider's CA as base64 text of a PEM bundle, passed through; may be empty.
  std::string IDPCACert;
  // True: the exec form, which carries the access token; false: the legacy "oidc" auth provider.
  bool EnableAccessToken = false;
};

struct LDAPUserCreds : KubeConfigInfo {
  std::string BearerToken;
};

// The AWS login's target (not the login configuration's AWS section).
struct AWSConfig : KubeConfigInfo {
  std::string Region;
  std::string CommandName;
  std::vector<std::string> CommandArgs;
};

// Checks that `config` has what its form needs; the first missing field is
// named in the error ("missing 'IssuerURL' field in out config", ...).
Result<void> ValidateOutConfig(const OIDCOutConfig& config);

// Validates, then writes the OIDC user entry (exec or legacy form) and, unless
// UserEntryOnly, the cluster entry and the current context.
Result<void> ModifyOIDCKubeConfig(const OIDCOutConfig& config);

// Writes the bearer-token user entry of an LDAP login (and cluster, context).
Result<void> ModifyLDAPKubeConfig(const LDAPUserCreds& creds);

// Writes the AWS exec user entry (and cluster, context).
Result<void> ModifyAWSKubeConfig(const AWSConfig& config);

// The exec user entry's arguments after CommandArgs, in the order the token
// command reads them. The secrets are left out: they go in createEnvironment.
std::vector<std::string> createArguments(const OIDCOutConfig& config);

// The exec user entry's variables: ID token, refresh token, access token and
// client secret, under their names of kSecretFlagVariables.
std::vector<std::pair<std::string, std::string>> createEnvironment(const OIDCOutConfig& config);

// The common write of all forms: puts `authInfo` under info.User and, unless
// UserEntryOnly, the cluster and the current context, then writes the files
// of `paths` (with info.KubeConfigPath as the explicit file when set). Holds
// the kubeconfig lock files from the read to the write. Fails with "user
// config (auth info) undefined" without an entry, "unable to get starting
// configuration: %v" when the files cannot be read, "unable to modify config:
// %v" when they cannot be locked or written. With info.DryRun it only prints
// the entries (see printKubeConfigEntries).
Result<void> modifyKubeConfig(const KubeConfigInfo& info, const std::optional<kubeconfig::AuthInfo>& authInfo,
                              kubeconfig::PathOptions paths = kubeconfig::PathOptions::fromEnvironment());

// The entries a write of `authInfo` for `info` would put into the kubeconfig
// (user and, unless UserEntryOnly, cluster and current context), built in
// memory and printed on `out` as a kubeconfig, with the secrets of the user
// entry (bearer token; ID, refresh and access token and client secret, as
// flags, variables or auth-provider settings) replaced by kRedactedSecret.
// Fails with "unable to print the kubeconfig entries" when `out` cannot be
// written.
Result<void> printKubeConfigEntries(std::ostream& out, const KubeConfigInfo& info,
                                    const kubeconfig::AuthInfo& authInfo);

// How long the check before a login waits for a kubeconfig lock file another
// process holds: a writer of this program holds one only for a rewrite.
inline constexpr std::chrono::milliseconds kDestinationLockWait{5'000};

// The check a login makes before it starts a server or a browser: the lock
// files of the files in effect (`paths`, with `kubeConfigPath` as the explicit
// file when set) can be taken, their directories created, and the files read;
// the locks are released again. Fails as modifyKubeConfig would, with the same
// advice. The final write still makes its own checks.
Result<void> checkKubeConfigDestination(
    const std::string& kubeConfigPath,
    kubeconfig::PathOptions paths = kubeconfig::PathOptions::fromEnvironment(),
    std::chrono::milliseconds lockWait = kDestinationLockWait);

// The line a login prints on standard error once its entries are written: the
// file that holds `context` (the context now current) and its name.
std::string writtenKubeConfigLine(const std::string& kubeConfigPath, const std::string& context,
                                  kubeconfig::PathOptions paths = kubeconfig::PathOptions::fromEnvironment());

}  // namespace orvane::credentials
