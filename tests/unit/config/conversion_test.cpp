/*
 * Checks the conversions between the v1alpha1 and v2alpha1 login configurations in both
 * directions, and a few helpers of the newer record. One decoded v1alpha1 document serves as the
 * starting point for most conversion tests, which change a field or two before converting.
 * ConvertTo and ConvertFrom write into an object the caller supplies, so several tests fill that
 * object first to see which fields survive. The upgrade function instead returns a new record, or
 * an error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/client_config_codec.hpp"
#include "config/client_config_v1alpha1.hpp"
#include "config/client_config_v2alpha1.hpp"

namespace orvane::config {
namespace {

// Fills nearly every field, so that a field dropped in conversion shows up in the round trip. The
// two certificate fields differ on purpose: the one in spec is decoded on reading, UEVN becoming
// PEM, while the one in oidcConfig stays the base64 text Q0E=.
v1alpha1::ClientConfig oidcV1() {
  auto decoded = decodeV1alpha1ClientConfig(R"(
apiVersion: authentication.vexa.io/v1alpha1
kind: ClientConfig
metadata:
  name: default
  namespace: kube-public
spec:
  name: prod
  server: https://prod:6443
  certificateAuthorityData: UEVN
  type: oidc
  useHTTPProxy: true
  oidcConfig:
    clientID: cid
    clientSecret: secret
    certificateAuthorityData: Q0E=
    issuerURI: https://issuer
    kubectlRedirectURI: http://localhost:8000/callback
    cloudConsoleRedirectURI: https://console/callback
    scopes: email,groups
    extraParams: prompt=consent
status:
  proxy: ready
)");
  // GoogleTest's ASSERT macros need a function returning void, so a failure is recorded here and
  // the empty record below lets the caller go on without touching a missing value.
  EXPECT_TRUE(decoded.has_value()) << decoded.error().message();
  return decoded.value_or(v1alpha1::ClientConfig{});
}

TEST(Conversion, UpgradesAnOidcDocumentToOnePreferredMethod) {
  auto upgraded = upgradeFromV1alpha1(oidcV1());
  ASSERT_TRUE(upgraded.has_value());
  const auto& spec = upgraded->Spec;
  EXPECT_EQ(upgraded->TypeMeta.Kind, "ClientConfig");
  EXPECT_EQ(upgraded->TypeMeta.APIVersion, "authentication.vexa.io/v2alpha1");
  EXPECT_EQ(upgraded->ObjectMeta.GetName(), "default");
  EXPECT_EQ(spec.Name, "prod");
  EXPECT_EQ(spec.Server, "https://prod:6443");
  EXPECT_EQ(spec.CertificateAuthorityData, "PEM");
  EXPECT_EQ(spec.PreferredAuthentication, "oidc");
  ASSERT_EQ(spec.AuthMethods.size(), 1u);
  EXPECT_EQ(spec.AuthMethods[0].Name, "oidc");
  ASSERT_TRUE(spec.AuthMethods[0].OIDCConfig.has_value());
  const auto& oidc = *spec.AuthMethods[0].OIDCConfig;
  // The input has no fields of these two names. For this document the upgrade supplies sub and
  // true itself.
  EXPECT_EQ(oidc.UserClaim, "sub");
  EXPECT_TRUE(oidc.DeployCloudConsoleProxy);
  EXPECT_EQ(oidc.ClientID, "cid");
  EXPECT_EQ(oidc.ClientSecret, "secret");
  EXPECT_EQ(oidc.CertificateAuthorityData, "Q0E=");
  EXPECT_EQ(oidc.Scopes, "email,groups");
  EXPECT_EQ(oidc.ExtraParams, "prompt=consent");
  EXPECT_FALSE(oidc.EnableAccessToken);
  EXPECT_EQ(upgraded->Status.Proxy, "ready");
}

TEST(Conversion, OtherTypesUpgradeToNoMethods) {
  // The type is matched exactly, so "OIDC" and "Oidc" yield no method, just like ldap or an empty
  // type. That is not an error: the upgrade succeeds and still copies the name and the
  // certificate.
  for (std::string type : {"OIDC", "Oidc", "ldap", "none", ""}) {
    SCOPED_TRACE(type);
    auto old = oidcV1();
    old.Spec.Type = type;
    // The version of the input must not leak into the result, which always names v2alpha1 here.
    old.TypeMeta.APIVersion = "something/else";
    auto upgraded = upgradeFromV1alpha1(old);
    ASSERT_TRUE(upgraded.has_value());
    EXPECT_TRUE(upgraded->Spec.AuthMethods.empty());
    EXPECT_EQ(upgraded->Spec.PreferredAuthentication, "");
    EXPECT_EQ(upgraded->Spec.Name, "prod");
    EXPECT_EQ(upgraded->Spec.CertificateAuthorityData, "PEM");
    EXPECT_EQ(upgraded->TypeMeta.APIVersion, "authentication.vexa.io/v2alpha1");
    // Empty values have to be left out of the JSON altogether, not written as an empty list or
    // string.
    auto json = toJson(*upgraded);
    EXPECT_FALSE(json["spec"].contains("authentication"));
    EXPECT_FALSE(json["spec"].contains("preferredAuthentication"));
  }
}

// ConvertTo does not clear its target. With type none it has no method to name, so even the
// preferred method set earlier stays. A caller that wants a clean result must pass a fresh object.
TEST(Conversion, ConvertToLeavesFieldsTheOldVersionLacks) {
  v2alpha1::ClientConfig hub;
  hub.Spec.InternalServer = "https://internal";
  hub.Status.OrvaneIdentityService = "up";
  hub.Spec.PreferredAuthentication = "kept";
  auto old = oidcV1();
  old.Spec.Type = "none";
  old.ConvertTo(hub);
  EXPECT_EQ(hub.Spec.InternalServer, "https://internal");
  EXPECT_EQ(hub.Status.OrvaneIdentityService, "up");
  EXPECT_EQ(hub.Spec.PreferredAuthentication, "kept");
}

// The second method is OIDC and could be converted, but only the first is looked at, so its LDAP
// settings make the conversion fail.
TEST(Conversion, ConvertFromUsesOnlyTheFirstMethod) {
  v2alpha1::ClientConfig hub;
  hub.Spec.AuthMethods = {{.Name = "corp-ldap", .LDAPConfig = v2alpha1::LDAPProviderConfig{.Host = "ldap"}},
                          {.Name = "sso", .OIDCConfig = v2alpha1::OIDCProviderConfig{.ClientID = "x"}}};
  v1alpha1::ClientConfig target;
  target.Spec.Name = "untouched";
  auto result = target.ConvertFrom(hub);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "Conversion to V1Alpha1 ClientConfig is unsupported: corp-ldap does not contain an OIDCConfig");
  // The target is not left wholly unchanged on failure: the type has already been set to none,
  // while the name has not been copied yet.
  EXPECT_EQ(target.Spec.Type, "none");
  EXPECT_EQ(target.Spec.Name, "untouched");

  // No methods at all is a valid input. It gives type none and, unlike the failure above, copies
  // the rest.
  v2alpha1::ClientConfig empty;
  empty.Spec.Name = "bare";
  v1alpha1::ClientConfig fromEmpty;
  ASSERT_TRUE(fromEmpty.ConvertFrom(empty).has_value());
  EXPECT_EQ(fromEmpty.Spec.Type, "none");
  EXPECT_EQ(fromEmpty.Spec.Name, "bare");
}

// Compares whole records, which also covers fields the upgrade test does not look at, such as
// useHTTPProxy and the redirect URIs.
TEST(Conversion, RoundTripKeepsWhatBothVersionsHold) {
  auto original = oidcV1();
  v2alpha1::ClientConfig hub;
  original.ConvertTo(hub);
  v1alpha1::ClientConfig back;
  ASSERT_TRUE(back.ConvertFrom(hub).has_value());
  back.TypeMeta = original.TypeMeta;  // ConvertFrom does not write the type header
  EXPECT_EQ(back, original);
}

TEST(ClientConfigRecords, FirstOidcMethodAndGroupVersionKind) {
  v2alpha1::ClientConfig config;
  config.Spec.AuthMethods = {
      {.Name = "ldap", .LDAPConfig = v2alpha1::LDAPProviderConfig{}},
      {.Name = "first-oidc", .OIDCConfig = v2alpha1::OIDCProviderConfig{.ClientID = "a"}},
      {.Name = "second-oidc", .OIDCConfig = v2alpha1::OIDCProviderConfig{.ClientID = "b"}}};
  EXPECT_EQ(config.GetFirstOIDCAuthMethod().Name, "first-oidc");
  // Erases from index 1 to the end, leaving the LDAP method alone. Without an OIDC method the
  // getter returns a default AuthMethod and no error, so callers have to recognise the empty
  // value.
  config.Spec.AuthMethods.erase(config.Spec.AuthMethods.begin() + 1, config.Spec.AuthMethods.end());
  EXPECT_EQ(config.GetFirstOIDCAuthMethod(), v2alpha1::AuthMethod{});

  config.TypeMeta = {.Kind = "ClientConfig", .APIVersion = "authentication.vexa.io/v2alpha1"};
  EXPECT_EQ(config.GroupVersionKind(),
            (GroupVersionKind{"authentication.vexa.io", "v2alpha1", "ClientConfig"}));
  // The APIVersion is group and version joined by a slash, but an empty group must give plain
  // "v1", not "/v1". With both empty the result is an empty string.
  config.SetGroupVersionKind({"", "v1", "Thing"});
  EXPECT_EQ(config.TypeMeta.APIVersion, "v1");
  config.SetGroupVersionKind({});
  EXPECT_EQ(config.TypeMeta.APIVersion, "");
  EXPECT_EQ(config.TypeMeta.Kind, "");
}

}  // namespace
}  // namespace orvane::config
