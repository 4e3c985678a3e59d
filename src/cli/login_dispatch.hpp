// The ClientConfig login: runs the flow of every method that carries the
// preferred name (OIDC, LDAP, AWS or Azure AD), each ending in kubeconfig.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "auth/ldap/ldap_login.hpp"
#include "auth/oidc/oidc_config.hpp"
#include "cli/command.hpp"
#include "cli/login_centralized.hpp"
#include "cli/login_options.hpp"
#include "config/client_config_v2alpha1.hpp"
#include "credentials/kubeconfig_out.hpp"
#include "platform/error.hpp"

namespace orvane::cli {

// The provider logins the dispatch hands over to; loginFlows() gives the real
// flows over the process's environment and the public Azure AD sign-in service.
struct LoginFlows {
  std::function<Result<void>(const auth::oidc::OIDCConfig&)> oidc;
  std::function<Result<void>(const auth::ldap::LDAPLoginConfig&)> ldap;
  std::function<Result<void>(const credentials::AWSConfig&)> aws;
  // The issuer of an Azure AD tenant (tenant, authority origin).
  std::function<Result<std::string>(const std::string&, const std::string&)> azureADIssuer;
  std::string azureADAuthorityOrigin;
  // The identity-service client of a login through the identity service.
  NewQenClientFunction newQenClient;
};

// MainOIDC, MainLDAP, MainAWS, AzureADIssuerURI and the identity-service
// client over `environment`, "https://login.microsoftonline.com", and `out`
// for what the identity-service login prints. Both must outlive the flows.
LoginFlows loginFlows(const Environment& environment, std::ostream& out);

// Parses the options (printing the cluster listing and succeeding when no
// cluster was named), stops after "Validated command input flags." with
// `validate`, else runs the flow of each method named as the preferred one in
// order: the first of its oidc, ldap, aws and azureAD sections. An Azure AD
// method ends the walk; the first failure ends the command. The options are
// read with `environment` (see parseLoginFlags).
Result<void> loginDecentralized(std::ostream& writer, const Command& command, const Environment& environment,
                                const LoginFlows& flows);

// Finds the tenant's issuer at `authorityOrigin` and runs the OIDC flow with
// the fixed Azure AD scopes and the exec (access-token) form.
Result<void> azureADFlowWithIssuerURI(const loginConfig& options,
                                      const config::v2alpha1::AzureADProviderConfig& section,
                                      const std::string& executablePath, const std::string& authorityOrigin,
                                      const LoginFlows& flows);

}  // namespace orvane::cli
