// Conversion between the v1alpha1 ClientConfig and the v2alpha1 hub.
#include "config/client_config_v1alpha1.hpp"
#include "config/client_config_v2alpha1.hpp"
#include "platform/format.hpp"

namespace orvane::config {

namespace v2alpha1 {

// Callers detect a miss by testing the result's OIDCConfig, since a method that was found may
// itself carry an empty Name.
AuthMethod ClientConfig::GetFirstOIDCAuthMethod() const {
  for (const auto& method : Spec.AuthMethods)
    if (method.OIDCConfig) return method;
  return AuthMethod{};
}

}  // namespace v2alpha1

namespace v1alpha1 {

// Overwrites the hub field by field instead of replacing it: values with no v1alpha1 counterpart,
// such as InternalServer, keep what the hub already held. Only the method list is emptied first,
// so converting twice into one hub does not add a second method.
void ClientConfig::ConvertTo(v2alpha1::ClientConfig& hub) const {
  hub.Spec.AuthMethods.clear();
  // The match is exact, so "OIDC" gives a hub without methods, just as "none" does.
  if (Spec.Type == "oidc") {
    v2alpha1::OIDCProviderConfig oidc;
    oidc.ClientID = Spec.OIDCConfig.ClientID;
    oidc.IssuerURI = Spec.OIDCConfig.IssuerURI;
    oidc.KubectlRedirectURI = Spec.OIDCConfig.KubectlRedirectURI;
    oidc.CloudConsoleRedirectURI = Spec.OIDCConfig.CloudConsoleRedirectURI;
    oidc.CertificateAuthorityData = Spec.OIDCConfig.CertificateAuthorityData;
    oidc.ClientSecret = Spec.OIDCConfig.ClientSecret;
    oidc.Scopes = Spec.OIDCConfig.Scopes;
    oidc.ExtraParams = Spec.OIDCConfig.ExtraParams;
    // v1alpha1 has no user claim field, so the upgraded record gets this fixed one.
    oidc.UserClaim = "sub";
    oidc.DeployCloudConsoleProxy = Spec.UseHTTPProxy;
    hub.Spec.AuthMethods.push_back(v2alpha1::AuthMethod{.Name = "oidc", .OIDCConfig = std::move(oidc)});
    hub.Spec.PreferredAuthentication = "oidc";
  }
  hub.Spec.Name = Spec.Name;
  hub.Spec.Server = Spec.Server;
  hub.Spec.CertificateAuthorityData = Spec.CertificateAuthorityData;
  hub.ObjectMeta = ObjectMeta;
  // Set from constants, because copying the source's TypeMeta would label the hub with the old
  // version.
  hub.TypeMeta.Kind = v2alpha1::kKindClientConfig;
  hub.TypeMeta.APIVersion = v2alpha1::kGroupVersion;
  hub.Status.Proxy = Status.Proxy;
}

// Reads the first method only; later methods and fields v1alpha1 lacks are dropped. On failure
// Spec.Type is already "none" while the other fields are untouched. TypeMeta is left as it was.
Result<void> ClientConfig::ConvertFrom(const v2alpha1::ClientConfig& hub) {
  Spec.Type = "none";
  if (!hub.Spec.AuthMethods.empty()) {
    const auto& first = hub.Spec.AuthMethods.front();
    if (!first.OIDCConfig) {
      return fail(
          format("Conversion to V1Alpha1 ClientConfig is unsupported: %s does not contain an OIDCConfig",
                 first.Name));
    }
    const auto& oidc = *first.OIDCConfig;
    Spec.Type = "oidc";
    Spec.OIDCConfig.ClientID = oidc.ClientID;
    Spec.OIDCConfig.IssuerURI = oidc.IssuerURI;
    Spec.OIDCConfig.KubectlRedirectURI = oidc.KubectlRedirectURI;
    Spec.OIDCConfig.CloudConsoleRedirectURI = oidc.CloudConsoleRedirectURI;
    Spec.OIDCConfig.ClientSecret = oidc.ClientSecret;
    Spec.OIDCConfig.CertificateAuthorityData = oidc.CertificateAuthorityData;
    Spec.OIDCConfig.Scopes = oidc.Scopes;
    Spec.OIDCConfig.ExtraParams = oidc.ExtraParams;
    Spec.UseHTTPProxy = oidc.DeployCloudConsoleProxy;
  }
  Spec.Name = hub.Spec.Name;
  Spec.Server = hub.Spec.Server;
  Spec.CertificateAuthorityData = hub.Spec.CertificateAuthorityData;
  ObjectMeta = hub.ObjectMeta;
  Status.Proxy = hub.Status.Proxy;
  return ok();
}

}  // namespace v1alpha1

Result<v2alpha1::ClientConfig> upgradeFromV1alpha1(const v1alpha1::ClientConfig& old) {
  v2alpha1::ClientConfig upgraded;
  old.ConvertTo(upgraded);
  // An "oidc" source yields one method and so "oidc" here; any other type yields none, and the
  // preference stays empty.
  if (upgraded.Spec.AuthMethods.size() == 1) {
    upgraded.Spec.PreferredAuthentication = upgraded.Spec.AuthMethods.front().Name;
  }
  return upgraded;
}

}  // namespace orvane::config
