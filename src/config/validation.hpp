// Checks that a ClientConfig, and the provider settings of its preferred
// authentication method, are complete enough to log in with.
#pragma once

#include <optional>

#include "config/client_config_v2alpha1.hpp"
#include "platform/error.hpp"

namespace orvane::config {

// Checks the type header, name, server and preferred method of `config`
// (nullptr for no document), then every method named as the preferred one with
// the check of its first section present among aws, oidc, ldap, basic and
// azureAD. The first failure is returned.
Result<void> ValidateLatestClientConfig(const v2alpha1::ClientConfig* config);

// Checks an OIDC method's settings (possibly absent): client ID, issuer and
// kubectl redirect URI are required.
Result<void> ValidateClientConfigOIDC(const std::optional<v2alpha1::OIDCProviderConfig>& oidc);

// Checks an Azure AD method's settings (possibly absent): client ID, client
// secret, tenant (not a shared tenant) and kubectl redirect URI, without white
// space at either end.
Result<void> ValidateClientConfigAzureAD(const std::optional<v2alpha1::AzureADProviderConfig>& azure);

// Checks an LDAP method's settings (possibly absent): the host is required.
Result<void> ValidateClientConfigLDAP(const std::optional<v2alpha1::LDAPProviderConfig>& ldap);

// Checks an AWS method's settings: the region is required.
Result<void> ValidateClientConfigAWS(const v2alpha1::AWSConfig& aws);

}  // namespace orvane::config
