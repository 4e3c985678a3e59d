/*
 * Gathers what a ClientConfig login needs before a provider flow starts: the flags, the chosen
 * cluster's document and, if need be, a typed LDAP password. The order inside parseLoginFlags
 * matters: the configuration path is settled before the cluster is looked up in it, the preferred
 * method is applied before validation, and prefersLDAP looks at the validated result to decide on
 * a prompt. The first failure returns at once, so a caller gets either complete options or an
 * error.
 */
#include "cli/login_options.hpp"

#include "cli/list_clusters.hpp"
#include "config/client_config_loader.hpp"
#include "config/validation.hpp"
#include "platform/base64.hpp"
#include "platform/files.hpp"
#include "platform/format.hpp"
#include "platform/http_client.hpp"
#include "platform/logger.hpp"

namespace orvane::cli {
namespace {

// Used both to read the flag and to name it in messages, so the two cannot drift apart.
constexpr const char* kClusterFlag = "cluster";
constexpr const char* kDefaultUserSuffix = "orvane-default-user";

// The flag's value decoded from standard, padded base64; empty stays empty.
Result<std::string> decodeFlag(const Command& command, const char* name) {
  TRY_ASSIGN(auto text, command.getString(name));
  // For example "YWxpY2U=" gives "alice", while the plain text "alice" is not valid padded base64
  // and fails with the flag's name.
  auto decoded = base64::decode(text, base64::kStdEncoding);
  if (!decoded) return fail(errorf("unable to base64 decode the --%s flag: %v", name, decoded.error()));
  return decoded;
}

// Whether the login will run the LDAP flow: the first method of the preferred
// name runs its first section of OIDC, LDAP, AWS, Azure AD.
bool prefersLDAP(const config::v2alpha1::ClientConfig& document) {
  // Only the first method of the preferred name counts. AWS and Azure AD need no test because LDAP
  // comes before them; this order must stay in step with the branches in loginDecentralized, or
  // the prompt appears for the wrong logins.
  for (const auto& method : document.Spec.AuthMethods) {
    if (method.Name != document.Spec.PreferredAuthentication) continue;
    return !method.OIDCConfig && method.LDAPConfig;
  }
  return false;
}

}  // namespace

const Error& ErrMissingCluster() {
  // A function-local static is built once, on first use, and lives until the program ends, so the
  // returned reference stays valid.
  static const Error err(format("the %s flag was not specified", kClusterFlag));
  return err;
}

// The match is exact and case-sensitive. Empty text is refused too, so the flag needs a default
// that is one of the two values.
Result<auth::oidc::GrantType> parseGrantType(const std::string& text) {
  if (text == kGrantTypeAuthCode) return auth::oidc::GrantType::authCode;
  if (text == kGrantTypeDeviceCode) return auth::oidc::GrantType::deviceCode;
  return fail(
      format("invalid --grant-type %q: use %s or %s", text, kGrantTypeAuthCode, kGrantTypeDeviceCode));
}

std::string shownLoginConfigSource(const std::string& path) {
  const bool fetched = path.starts_with("http://") || path.starts_with("https://");
  return fetched ? http::redactedURL(path) : path;
}

Result<loginConfig> parseLoginFlags(std::ostream& writer, const Command& command,
                                    const Environment& environment) {
  loginConfig options;
  auto validate = command.getBool("validate");
  if (!validate) return fail(errorf("unable to read %s boolean flag: %v", "validate", validate.error()));
  options.Validate = *validate;

  TRY_ASSIGN(options.KubeConfig, command.getString("kubeconfig"));
  TRY_ASSIGN(const std::string grantType, command.getString("grant-type"));
  // Checked before the configuration is read, so a mistyped grant costs no file read or network
  // request.
  TRY_ASSIGN(options.Grant, parseGrantType(grantType));
  TRY_ASSIGN(options.NoBrowser, command.getBool("no-browser"));
  TRY_ASSIGN(auto path, command.getString("login-config"));
  if (path.empty()) {
    auto defaultPath = config::BuildDefaultPath();
    if (!defaultPath)
      return fail(errorf("could not create default ClientConfig path: %v", defaultPath.error()));
    // The default is filled in before the comparison below, so a --kubeconfig naming the default
    // login configuration is caught as well.
    path = *defaultPath;
  }
  // Writing kubeconfig over the login configuration would destroy it. The
  // texts are compared as given: two spellings of one file are not caught.
  if (!options.KubeConfig.empty() && path == options.KubeConfig)
    return fail(format("same file specified for --%s and --%s flags", "kubeconfig", "login-config"));

  TRY_ASSIGN(options.ClusterName, command.getString(kClusterFlag));
  if (options.ClusterName.empty()) {
    auto clusters = populateClustersList(path, environment.httpClient());
    if (!clusters) {
      return fail(
          errorf("failed to populate list of clusters in config while parsing flags for login command: %v",
                 clusters.error()));
    }
    writer << format("Please use the --%s flag to specify a cluster from the list below:\n\n", kClusterFlag);
    if (auto listed = listClusters(writer, *clusters); !listed)
      return fail(errorf("unable to list clusters: %v", listed.error()));
    // The listing is already on writer; this distinct error lets the caller tell "no cluster
    // chosen" from a real failure.
    return fail(ErrMissingCluster());
  }

  auto document = config::ReadClientConfig(path, options.ClusterName, environment.httpClient());
  if (!document) {
    return fail(errorf(
        "invoke the login command without the --%s flag to see available cluster options: unable to read "
        "ClientConfig file: %v",
        kClusterFlag, document.error()));
  }
  // The logger is optional here. The source is logged through shownLoginConfigSource because a URL
  // may carry parts that do not belong in a log.
  if (environment.logger != nullptr) {
    environment.logger->verbosef(kLogSteps, "login configuration of cluster %s read from %s",
                                 options.ClusterName, shownLoginConfigSource(path));
  }
  TRY_ASSIGN(options.PreferredAuth, command.getString("preferred-auth"));
  // Overrides the document before validation, so what is validated is the choice that will run. An
  // empty flag keeps the document's own preference.
  if (!options.PreferredAuth.empty()) document->Spec.PreferredAuthentication = options.PreferredAuth;
  // The document is moved from here; later steps must read options.ClientConfig instead.
  options.ClientConfig = std::move(*document);
  if (auto valid = config::ValidateLatestClientConfig(&options.ClientConfig); !valid)
    return fail(errorf("invalid ClientConfig selected: %v", valid.error()));

  auto dryRun = command.getBool("dry-run");
  if (!dryRun) return fail(errorf("unable to read the --%s boolean flag: %v", "dry-run", dryRun.error()));
  options.DryRun = *dryRun;

  TRY_ASSIGN(options.User, command.getString("user"));
  // Cluster "dev" gives the user "dev-orvane-default-user".
  if (options.User.empty()) options.User = format("%s-%s", options.ClusterName, kDefaultUserSuffix);

  TRY_ASSIGN(options.LDAPUserName, decodeFlag(command, "ldap-username"));
  TRY_ASSIGN(options.LDAPPassword, decodeFlag(command, "ldap-password"));
  // A flag is visible to every local user in the process list; a password
  // typed at the terminal is not.
  if (options.LDAPPassword.empty() && prefersLDAP(options.ClientConfig)) {
    auto typed = environment.readSecret("LDAP password: ");
    if (!typed) return fail(errorf("unable to read the LDAP password: %v", typed.error()));
    // The prompt can succeed without giving a password. It then stays empty, and
    // loginDecentralized refuses the LDAP login with a message naming the flags. A typed password
    // is used as it is, without base64 decoding.
    if (*typed) options.LDAPPassword = std::move(**typed);
  }
  return options;
}

Result<void> addCertToSystemCertPool(const std::string& path, const std::string& displayName) {
  // The size limit bounds how much is read into memory when the path names the wrong file.
  auto pem = files::readRegularFile(path, files::kMaxCertificateFileBytes);
  if (!pem) return fail(errorf("unable to read %s CA certificate file: %v", displayName, pem.error()));
  // The file's bytes are encoded first because the trust function is handed base64 of the PEM
  // text, not the PEM itself.
  if (auto added = config::AddCertToTrustedRoot(base64::encode(*pem, base64::kStdEncoding), displayName);
      !added)
    return fail(errorf("unable to set up %s CA certificate: %v", displayName, added.error()));
  return ok();
}

}  // namespace orvane::cli
