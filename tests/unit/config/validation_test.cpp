/*
 * Checks that validation of a v2alpha1 login configuration accepts good records and reports exact
 * messages for bad ones. Each table case starts from a fresh valid record, applies one small
 * change and compares the outcome, with an empty message standing for success. The first test goes
 * through the validation of a whole document, which picks methods by the preferred name and hands
 * them to the provider checks. The second calls those provider checks directly, for details such
 * as missing settings and stray white space.
 */
#include "config/validation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace orvane::config {
namespace {

using v2alpha1::AuthMethod;

// The smallest record these tests treat as valid: its preferred name matches its one method, and
// that method has the three OIDC fields the checks ask for. Removing any value set here turns a
// passing case into a failing one.
v2alpha1::ClientConfig validConfig() {
  v2alpha1::ClientConfig config;
  config.TypeMeta = {.Kind = "ClientConfig", .APIVersion = "authentication.vexa.io/v2alpha1"};
  config.Spec.Name = "prod";
  config.Spec.Server = "https://prod:6443";
  config.Spec.PreferredAuthentication = "sso";
  config.Spec.AuthMethods = {AuthMethod{
      .Name = "sso",
      .OIDCConfig = v2alpha1::OIDCProviderConfig{
          .ClientID = "c", .IssuerURI = "https://i", .KubectlRedirectURI = "http://localhost:8000/cb"}}};
  return config;
}

TEST(Validation, ChecksTheDocumentInOrder) {
  struct Case {
    std::string name;
    std::function<void(v2alpha1::ClientConfig&)> change;
    std::string message;  // empty: valid
  };
  // Positions in messages are zero-based indexes into the list of methods. The kind is quoted with
  // escapes, so a stray newline is visible as \n. An empty preferred name has its own message and
  // is not looked up as a name.
  std::vector<Case> cases = {
      {"valid", [](auto&) {}, ""},
      {"wrong kind", [](auto& c) { c.TypeMeta.Kind = "Config\n"; },
       "incorrect 'Kind' field in ClientConfig, got \"Config\\n\" want 'ClientConfig'"},
      {"old version", [](auto& c) { c.TypeMeta.APIVersion = "authentication.vexa.io/v1alpha1"; },
       "the APIVersion authentication.vexa.io/v1alpha1 conflicts with the desired ClientConfig version label "
       "authentication.vexa.io/v2alpha1"},
      {"no name", [](auto& c) { c.Spec.Name = ""; }, "missing 'Spec.Name' field in ClientConfig"},
      {"no server", [](auto& c) { c.Spec.Server = ""; }, "missing 'Spec.Server' field in ClientConfig"},
      {"no preferred method", [](auto& c) { c.Spec.PreferredAuthentication = ""; },
       "missing 'Spec.PreferredAuthentication' field in ClientConfig or the preferred authentication method "
       "was not "
       "passed as a command line flag"},
      {"preferred method missing", [](auto& c) { c.Spec.PreferredAuthentication = "nope"; },
       "preferred auth method nope was not found in configuration file"},
      {"second method of the same name invalid",
       [](auto& c) {
         // Adds a second sso behind the valid one. The error must name method 1, so the check may
         // not stop at the first method that bears the preferred name.
         c.Spec.AuthMethods.push_back({.Name = "sso", .OIDCConfig = v2alpha1::OIDCProviderConfig{}});
       },
       "auth method 1 in ClientConfig was not valid for OIDC: missing 'ClientID' field in 'OIDCConfig' in "
       "ClientConfig"},
      {"aws is checked before oidc", [](auto& c) { c.Spec.AuthMethods[0].AWS = v2alpha1::AWSConfig{}; },
       "auth method 0 in ClientConfig was not valid for AWS: region is not specified for AWS authentication "
       "configuration in the login config"},
      {"ldap",
       [](auto& c) { c.Spec.AuthMethods = {{.Name = "sso", .LDAPConfig = v2alpha1::LDAPProviderConfig{}}}; },
       "auth method 0 in ClientConfig was not valid for LDAP: missing 'Host' field in 'LDAPConfig' of "
       "'AuthMethod' "
       "in ClientConfig"},
      {"basic", [](auto& c) { c.Spec.AuthMethods = {{.Name = "sso", .Basic = v2alpha1::BasicAuthConfig{}}}; },
       "basic auth is not currently supported : auth method 0 in ClientConfig is configured for basic auth"},
      {"azure",
       [](auto& c) { c.Spec.AuthMethods = {{.Name = "sso", .AzureAD = v2alpha1::AzureADProviderConfig{}}}; },
       "auth method 0 in ClientConfig was not valid for Azure AD: missing 'clientID' field"},
      {"saml only",
       [](auto& c) {
         // Method x has no protocol either and would fail as method 0 if it were checked. The
         // expected error names method 1, which shows that methods other than the preferred one
         // are passed over. SAML settings alone do not count as a supported protocol.
         c.Spec.AuthMethods = {{.Name = "x"}, {.Name = "sso", .SamlConfig = v2alpha1::SAMLProviderConfig{}}};
       },
       "no specific protocol is specified in auth method 1 in the clientconfig"},
      {"valid aws", [](auto& c) { c.Spec.AuthMethods = {{.Name = "sso", .AWS = v2alpha1::AWSConfig{"eu"}}}; },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = validConfig();
    c.change(config);
    auto checked = ValidateLatestClientConfig(&config);
    if (c.message.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error().message();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().message(), c.message);
    }
  }
  // The function takes a pointer, and null is answered with an error instead of being followed.
  auto none = ValidateLatestClientConfig(nullptr);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "nil ClientConfig passed to validation function");
}

TEST(Validation, ProviderChecks) {
  using Oidc = v2alpha1::OIDCProviderConfig;
  using Azure = v2alpha1::AzureADProviderConfig;
  // Turns a result into its message, with an empty string for success, so each check below fits on
  // one line.
  auto oidcMessage = [](std::optional<Oidc> oidc) {
    auto r = ValidateClientConfigOIDC(oidc);
    return r ? std::string() : r.error().message();
  };
  EXPECT_EQ(oidcMessage(std::nullopt), "'OIDCConfig' in ClientConfig is undefined");
  // The issuer and the redirect URI are both missing, and only the issuer is reported. Checking
  // stops at the first missing field, so the next case fills in the issuer to reach the redirect
  // URI.
  EXPECT_EQ(oidcMessage(Oidc{.ClientID = "c"}), "missing 'IssuerURI' field in 'OIDCConfig' in ClientConfig");
  EXPECT_EQ(oidcMessage(Oidc{.ClientID = "c", .IssuerURI = "i"}),
            "missing 'KubectlRedirectURI' field in 'OIDCConfig' in ClientConfig");
  EXPECT_EQ(ValidateClientConfigLDAP(std::nullopt).error().message(),
            "'LDAPConfig' in ClientConfig undefined");

  // The tenant Common passes while consumers is refused below, because shared tenant names are
  // compared with case.
  Azure good{.ClientID = "app", .ClientSecret = "s", .Tenant = "Common", .KubectlRedirectURI = "http://l/cb"};
  struct Case {
    std::string name;
    std::function<void(Azure&)> change;
    std::string message;
  };
  // White space is judged by Unicode character, not by byte: the no-break space U+00A0 in front
  // and the ideographic space U+3000 behind must be caught like a tab or a blank. A byte-wise test
  // for ASCII blanks would let both through. A value that is absent gets a different message from
  // one with blanks around it.
  std::vector<Case> cases = {
      {"valid, tenant in another case than a shared one", [](Azure&) {}, ""},
      {"client ID with a tab", [](Azure& a) { a.ClientID = "app\t"; },
       "leading or trailing whitespaces in 'clientID'"},
      {"no secret", [](Azure& a) { a.ClientSecret = ""; }, "missing 'clientSecret' field"},
      {"secret with a no-break space", [](Azure& a) { a.ClientSecret = "\u00a0s"; },
       "leading or trailing whitespaces in 'clientSecret'"},
      {"no tenant", [](Azure& a) { a.Tenant = ""; }, "missing 'tenant' field"},
      {"tenant with a leading blank", [](Azure& a) { a.Tenant = " t"; },
       "leading or trailing whitespaces in 'tenant'"},
      {"ideographic space", [](Azure& a) { a.Tenant = "t\u3000"; },
       "leading or trailing whitespaces in 'tenant'"},
      {"shared tenant", [](Azure& a) { a.Tenant = "consumers"; },
       "unsupported value of 'tenant' field, supported values are <tenant UUID> or <tenant name>"},
      {"no redirect", [](Azure& a) { a.KubectlRedirectURI = ""; }, "missing 'kubectlRedirectURI' field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes its own copy, so an edit cannot carry over into the next case.
    Azure azure = good;
    c.change(azure);
    auto checked = ValidateClientConfigAzureAD(azure);
    EXPECT_EQ(checked ? std::string() : checked.error().message(), c.message);
  }
  // Absent settings are reported as undefined, before any field is looked at.
  EXPECT_EQ(ValidateClientConfigAzureAD(std::nullopt).error().message(), "spec is undefined");
}

}  // namespace
}  // namespace orvane::config
