/*
 * Carries a ClientConfig login from parsed flags to the provider flow that ends in kubeconfig.
 * loginDecentralized obtains a loginConfig, checks the kubeconfig destination, then walks the
 * document's auth methods and converts a matching one into the input struct of its flow. The
 * builders share loginInputOf for the cluster, user and dry-run fields, and Azure AD goes through
 * the OIDC flow once its issuer is known. The flows arrive as std::function members of LoginFlows,
 * so the walk works the same over the real logins bound by loginFlows or over substitutes. An
 * error travels back as a Result, and the first one ends the walk.
 */
#include "cli/login_dispatch.hpp"

#include "auth/aws/aws_login.hpp"
#include "auth/azuread/azuread_issuer.hpp"
#include "auth/oidc/main_oidc.hpp"
#include "credentials/exec_command.hpp"
#include "credentials/kubeconfig_out.hpp"
#include "platform/format.hpp"

namespace orvane::cli {
namespace {

// Azure AD logins always ask for these scopes, whatever the section says.
constexpr const char* kAzureADScopes = "openid,email,profile,offline_access";

// A document without CA data and one with an empty value both give an empty string, so the flows
// cannot tell the two apart.
std::string clusterCACert(const loginConfig& options) {
  return options.ClientConfig.Spec.CertificateAuthorityData.value_or("");
}

// The cluster, user, kubeconfig and dry-run fields of every method's input;
// the caller fills the method's own fields.
template <class Login>
Login loginInputOf(const loginConfig& options) {
  const auto& spec = options.ClientConfig.Spec;
  Login login;
  login.ClusterName = spec.Name;
  login.ClusterServer = spec.Server;
  login.User = options.User;
  // The input types call the kubeconfig field either KubeConfigPath or KubeConfig. The choice is
  // made per type at compile time, and a type with neither member does not compile.
  if constexpr (requires { login.KubeConfigPath; }) {
    login.KubeConfigPath = options.KubeConfig;
  } else {
    login.KubeConfig = options.KubeConfig;
  }
  login.ClusterCACert = clusterCACert(options);
  login.DryRun = options.DryRun;
  return login;
}

// The OIDC input common to both OIDC-based methods; the caller fills the
// provider-specific fields.
auth::oidc::OIDCConfig oidcBase(const loginConfig& options, const std::string& executablePath) {
  auto oidc = loginInputOf<auth::oidc::OIDCConfig>(options);
  oidc.CommandName = executablePath;
  // The command name and arguments are those of this program; the caller resolves the executable
  // path once per matching method and passes it in.
  oidc.CommandArgs = credentials::GetCommandArgs();
  oidc.Grant = options.Grant;
  oidc.NoBrowser = options.NoBrowser;
  return oidc;
}

// Builds on oidcBase, so the grant and the no-browser choice come from the flags while the client
// settings come from the section. AlwaysPKCE keeps its default here, unlike in
// azureADFlowWithIssuerURI.
auth::oidc::OIDCConfig oidcConfigOf(const loginConfig& options,
                                    const config::v2alpha1::OIDCProviderConfig& section,
                                    const std::string& executablePath) {
  auto oidc = oidcBase(options, executablePath);
  oidc.ClientID = section.ClientID;
  oidc.KubectlRedirectURI = section.KubectlRedirectURI;
  oidc.IssuerURL = section.IssuerURI;
  oidc.EnableAccessToken = section.EnableAccessToken;
  oidc.IDPCACert = section.CertificateAuthorityData;
  oidc.Scopes = section.Scopes;
  oidc.ClientSecret = section.ClientSecret;
  oidc.ExtraParams = section.ExtraParams;
  return oidc;
}

// Takes no executable path, unlike the OIDC and AWS builders: this input is given no command to
// run later. The user name and password come from the options, already decoded from base64.
auth::ldap::LDAPLoginConfig ldapConfigOf(const loginConfig& options,
                                         const config::v2alpha1::LDAPProviderConfig& section) {
  auto ldap = loginInputOf<auth::ldap::LDAPLoginConfig>(options);
  ldap.LDAPUserName = options.LDAPUserName;
  ldap.LDAPPassword = options.LDAPPassword;
  // The same value as ClusterServer: the audience is the API server of the chosen cluster, not the
  // LDAP host.
  ldap.Audience = options.ClientConfig.Spec.Server;
  ldap.LDAPHost = section.Host;
  return ldap;
}

// Only the region comes from the section; the rest is the shared login input and this program's
// own command.
credentials::AWSConfig awsConfigOf(const loginConfig& options, const config::v2alpha1::AWSConfig& section,
                                   const std::string& executablePath) {
  auto aws = loginInputOf<credentials::AWSConfig>(options);
  aws.Region = section.Region;
  aws.CommandName = executablePath;
  aws.CommandArgs = credentials::GetCommandArgs();
  return aws;
}

}  // namespace

// The lambdas hold references, not copies, and look up the logger and HTTP client when a flow
// runs. The AWS flow dereferences the logger, so it must be set by then.
LoginFlows loginFlows(const Environment& environment, std::ostream& out) {
  LoginFlows flows;
  flows.oidc = [&environment](const auth::oidc::OIDCConfig& config) {
    return auth::oidc::MainOIDC(config, auth::oidc::oidcLoginEnvironment(environment));
  };
  flows.ldap = [&environment](const auth::ldap::LDAPLoginConfig& config) {
    return auth::ldap::MainLDAP(config, environment);
  };
  flows.aws = [&environment](const credentials::AWSConfig& config) {
    return aws::MainAWS(config, *environment.logger);
  };
  flows.azureADIssuer = [&environment](const std::string& tenant, const std::string& origin) {
    return auth::azuread::AzureADIssuerURI(tenant, origin, environment.httpClient());
  };
  flows.azureADAuthorityOrigin = auth::azuread::kAzureADAuthorityOrigin;
  flows.newQenClient = [&environment, &out](const identity::CentralizedLoginConfig& config) {
    return newQenClient(config, environment, out);
  };
  return flows;
}

Result<void> loginDecentralized(std::ostream& writer, const Command& command, const Environment& environment,
                                const LoginFlows& flows) {
  auto parsed = parseLoginFlags(writer, command, environment);
  if (!parsed) {
    // The listing has been printed; choosing no cluster is not a failure.
    if (isError(parsed.error(), ErrMissingCluster())) return ok();
    return fail(errorf("unable to parse login command flags: %v", parsed.error()));
  }
  const loginConfig& options = *parsed;
  // Parsing has already read the document and validated it, so nothing is left to check here;
  // stopping now keeps the destination check and the provider flows from running.
  if (options.Validate) {
    writer << "Validated command input flags.\n";
    return ok();
  }

  // A kubeconfig that cannot be written fails the login before any server or
  // browser starts, not after the user has signed in.
  if (!options.DryRun) {
    if (auto ready = credentials::checkKubeConfigDestination(options.KubeConfig); !ready)
      return fail(errorf("unable to write the kubeconfig: %v", ready.error()));
  }

  const auto& spec = options.ClientConfig.Spec;
  // Matching methods run one after another. With "corp" preferred and methods corp, other, corp,
  // the first and third run, unless the first fails or has an Azure AD section.
  for (const auto& method : spec.AuthMethods) {
    if (method.Name != spec.PreferredAuthentication) continue;
    auto executablePath = credentials::GetExecutablePath();
    if (!executablePath) return fail(errorf("error getting path to executable: %v", executablePath.error()));

    // A method with several sections runs only the first of these, in this order.
    if (method.OIDCConfig) {
      if (auto done = flows.oidc(oidcConfigOf(options, *method.OIDCConfig, *executablePath)); !done)
        return fail(errorf("OIDC login failed: %v", done.error()));
    } else if (options.Grant == auth::oidc::GrantType::deviceCode && !method.AzureAD) {
      // Reached when the method has neither an OIDC nor an Azure AD section. The LDAP and AWS
      // inputs carry no grant, so the flag is refused here rather than silently ignored.
      return fail(
          format("--grant-type=%s applies to the OIDC and Azure AD methods only", kGrantTypeDeviceCode));
    } else if (method.LDAPConfig) {
      // The service needs both; say which flags give them rather than
      // leaving the user with the bearer token's field names.
      if (options.LDAPUserName.empty() || options.LDAPPassword.empty()) {
        return fail(
            "LDAP login failed: the LDAP username and password must be given with --ldap-username and "
            "--ldap-password (each base64 encoded; on a terminal the password is asked for instead)");
      }
      if (auto done = flows.ldap(ldapConfigOf(options, *method.LDAPConfig)); !done)
        return fail(errorf("LDAP login failed: %v", done.error()));
    } else if (method.AWS) {
      if (auto done = flows.aws(awsConfigOf(options, *method.AWS, *executablePath)); !done)
        return fail(errorf("unable to execute AWS flow: %v", done.error()));
    } else if (method.AzureAD) {
      // The error is passed on without a prefix because azureADFlowWithIssuerURI has already
      // worded it for the user.
      TRY(azureADFlowWithIssuerURI(options, *method.AzureAD, *executablePath, flows.azureADAuthorityOrigin,
                                   flows));
    } else {
      // The name matched, but the method has none of the four sections handled above.
      return fail("unsupported auth method specified in PreferredAuthentication method in clientconfig");
    }
    // A dry run skips this line because it reports a written file. The name joins cluster and
    // user: "dev" and "alice" give "dev-alice". It goes to the diagnostics stream, apart from what
    // is printed on writer.
    if (!options.DryRun) {
      command.diagnostics() << credentials::writtenKubeConfigLine(options.KubeConfig,
                                                                  spec.Name + "-" + options.User);
    }
    // Later methods of the same name are not run after this one, whereas the other kinds let the
    // walk go on. The test is on the section being present, so it also holds when an OIDC section
    // of the same method was the one that ran.
    if (method.AzureAD) return ok();
  }
  return ok();
}

// Runs in two steps: the tenant's issuer is looked up first, since the section holds a tenant and
// no issuer URL, and the result then feeds an ordinary OIDC login. A failed lookup returns before
// the OIDC flow starts.
Result<void> azureADFlowWithIssuerURI(const loginConfig& options,
                                      const config::v2alpha1::AzureADProviderConfig& section,
                                      const std::string& executablePath, const std::string& authorityOrigin,
                                      const LoginFlows& flows) {
  auto issuer = flows.azureADIssuer(section.Tenant, authorityOrigin);
  if (!issuer) {
    return fail(
        errorf("unable to obtain Issuer URI for Azure AD from Discovery Document: %v", issuer.error()));
  }
  // Starting from oidcBase keeps --grant-type and --no-browser in force for Azure AD as well.
  auto oidc = oidcBase(options, executablePath);
  oidc.ClientID = section.ClientID;
  oidc.KubectlRedirectURI = section.KubectlRedirectURI;
  oidc.IssuerURL = *issuer;
  // Fixed here, not read from the section as oidcConfigOf does.
  oidc.EnableAccessToken = true;
  oidc.Scopes = kAzureADScopes;
  // Azure AD takes PKCE without listing it in its discovery document.
  oidc.AlwaysPKCE = true;
  oidc.ClientSecret = section.ClientSecret;
  if (auto done = flows.oidc(oidc); !done)
    return fail(errorf("unable to execute flow for Azure AD: %v", done.error()));
  return ok();
}

}  // namespace orvane::cli
