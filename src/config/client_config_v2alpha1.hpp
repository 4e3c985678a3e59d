// The ClientConfig resource, version v2alpha1: the cluster's own description
// of itself and of the ways users authenticate to it. This is the version the
// whole program works on; v1alpha1 documents are upgraded to it on reading.
//
// Records are plain values: copying one copies everything it holds (a deep
// copy). A reference that may be absent is a std::optional; a list or byte
// string whose absence is written differently from an empty one (null versus
// [] or "") is a std::optional too, so the difference survives a round trip.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/object_meta.hpp"

namespace orvane::config::v2alpha1 {

// "authentication.vexa.io", "v2alpha1" and their group-version text.
inline constexpr const char* kGroup = "authentication.vexa.io";
inline constexpr const char* kVersion = "v2alpha1";
inline constexpr const char* kGroupVersion = "authentication.vexa.io/v2alpha1";
inline constexpr const char* kKindClientConfig = "ClientConfig";
inline constexpr const char* kKindClientConfigList = "ClientConfigList";

struct BasicAuthConfig {
  bool Enabled = false;
  bool operator==(const BasicAuthConfig&) const = default;
};

// A Kubernetes secret holding the client-authentication signing key.
struct ClientAuthSigningKeySecret {
  std::string Name;
  std::string Namespace;
  std::string Kid;
  bool operator==(const ClientAuthSigningKeySecret&) const = default;
};

struct ClientAuthConfig {
  std::string Method;
  std::string SignatureAlg;
  ClientAuthSigningKeySecret SigningKey;
  bool operator==(const ClientAuthConfig&) const = default;
};

// A Kubernetes secret holding a token decryption key.
struct DecryptionKeysSecret {
  std::string Name;
  std::string NameSpace;
  std::string Kid;
  bool operator==(const DecryptionKeysSecret&) const = default;
};

struct EncryptedTokensConfig {
  bool Enabled = false;
  // Absent is written as null, empty as []; an absent element as null.
  std::optional<std::vector<std::optional<DecryptionKeysSecret>>> DecryptionKeys;
  bool operator==(const EncryptedTokensConfig&) const = default;
};

struct OIDCProviderConfig {
  std::string ClientID;
  std::string ClientSecret;
  // Base64 text of the provider's PEM CA bundle (decoded by its consumers).
  std::string CertificateAuthorityData;
  std::string IssuerURI;
  std::string KubectlRedirectURI;
  std::string CloudConsoleRedirectURI;
  std::string Scopes;       // comma-separated
  std::string ExtraParams;  // comma-separated key=value pairs
  bool EnableAccessToken = false;
  std::string UserClaim;
  std::string UserPrefix;
  std::string GroupsClaim;
  std::string GroupPrefix;
  bool DeployCloudConsoleProxy = false;
  std::map<std::string, std::string> AttributeMapping;
  std::optional<ClientAuthConfig> ClientAuthParams;
  std::optional<EncryptedTokensConfig> EncryptedTokens;
  bool operator==(const OIDCProviderConfig&) const = default;
};

struct LDAPUserConfig {
  std::string BaseDN;
  std::string LoginAttribute;
  std::string IdentifierAttribute;
  std::string Filter;
  bool operator==(const LDAPUserConfig&) const = default;
};

struct LDAPGroupConfig {
  std::string BaseDN;
  std::string IdentifierAttribute;
  std::string Filter;
  bool operator==(const LDAPGroupConfig&) const = default;
};

struct LDAPServiceAccountSecret {
  std::string Name;
  std::string Namespace;
  std::string Type;
  bool operator==(const LDAPServiceAccountSecret&) const = default;
};

struct LDAPProviderConfig {
  std::string Host;
  std::optional<LDAPUserConfig> User;  // written as null when absent
  std::optional<LDAPGroupConfig> Group;
  std::string ConnectionType;
  LDAPServiceAccountSecret ServiceAccountSecret;
  std::string CertificateAuthorityData;
  bool operator==(const LDAPProviderConfig&) const = default;
};

// A Kubernetes secret (name and namespace).
struct NimbrelLdapSecretConfig {
  std::string Name;
  std::string Namespace;
  bool operator==(const NimbrelLdapSecretConfig&) const = default;
};

struct KubernetesSecretConfig {
  std::string Name;
  std::string NameSpace;
  bool operator==(const KubernetesSecretConfig&) const = default;
};

struct BroviaGroupConfig {
  std::string Filter;
  bool operator==(const BroviaGroupConfig&) const = default;
};

struct BroviaProviderConfig {
  std::optional<NimbrelLdapSecretConfig> NimbrelLdapSecret;
  std::optional<BroviaGroupConfig> Group;
  std::vector<std::string> Audiences;
  bool operator==(const BroviaProviderConfig&) const = default;
};

struct AWSConfig {
  std::string Region;
  bool operator==(const AWSConfig&) const = default;
};

struct AzureADProviderConfig {
  std::string ClientID;
  std::string ClientSecret;
  std::string Tenant;
  std::string KubectlRedirectURI;
  std::string UserClaim;
  std::string GroupFormat;
  bool operator==(const AzureADProviderConfig&) const = default;
};

struct EncryptedAssertionConfig {
  bool Enabled = false;
  std::optional<std::vector<std::optional<KubernetesSecretConfig>>> DecryptionKeys;
  bool operator==(const EncryptedAssertionConfig&) const = default;
};

struct SignedRequestConfig {
  bool Enabled = false;
  std::optional<KubernetesSecretConfig> SigningKey;  // written as null when absent
  bool operator==(const SignedRequestConfig&) const = default;
};

struct SAMLProviderConfig {
  std::string IDPEntityID;
  std::string IDPSingleSignOnURI;
  std::optional<std::vector<std::string>> IDPCertificateDataList;  // null when absent
  std::string UserAttribute;
  std::string UserPrefix;
  std::string GroupsAttribute;
  std::string GroupPrefix;
  std::map<std::string, std::string> AttributeMapping;
  std::optional<EncryptedAssertionConfig> EncryptedAssertions;
  std::optional<SignedRequestConfig> SignedRequests;
  bool operator==(const SAMLProviderConfig&) const = default;
};

// One named way to authenticate; the provider record present says which kind.
struct AuthMethod {
  std::string Name;
  std::string Proxy;
  std::optional<BasicAuthConfig> Basic;
  std::optional<OIDCProviderConfig> OIDCConfig;
  std::optional<LDAPProviderConfig> LDAPConfig;
  std::optional<BroviaProviderConfig> BroviaConfig;
  std::optional<config::v2alpha1::AWSConfig> AWS;
  std::optional<AzureADProviderConfig> AzureAD;
  std::optional<SAMLProviderConfig> SamlConfig;
  bool operator==(const AuthMethod&) const = default;
};

struct ClientConfigSpec {
  std::string Name;  // the cluster's name
  std::string Server;
  std::string InternalServer;
  // The decoded PEM CA bundle of the API server; absent is written as null.
  std::optional<std::string> CertificateAuthorityData;
  std::string PreferredAuthentication;
  std::vector<AuthMethod> AuthMethods;
  bool operator==(const ClientConfigSpec&) const = default;
};

struct ClientConfigStatus {
  std::string Proxy;
  std::string OrvaneIdentityService;
  bool operator==(const ClientConfigStatus&) const = default;
};

struct ClientConfig {
  config::TypeMeta TypeMeta;
  config::ObjectMeta ObjectMeta;
  ClientConfigSpec Spec;
  ClientConfigStatus Status;

  // The first method in list order with an OIDC record, copied; an all-empty
  // method when none has one.
  AuthMethod GetFirstOIDCAuthMethod() const;
  config::GroupVersionKind GroupVersionKind() const { return TypeMeta.GroupVersionKind(); }
  void SetGroupVersionKind(const config::GroupVersionKind& gvk) { TypeMeta.SetGroupVersionKind(gvk); }
  // Marks this version as the conversion hub; no effect.
  void Hub() const {}
  bool operator==(const ClientConfig&) const = default;
};

struct ClientConfigList {
  config::TypeMeta TypeMeta;
  config::ListMeta ListMeta;
  std::optional<std::vector<ClientConfig>> Items;  // null when absent
  config::GroupVersionKind GroupVersionKind() const { return TypeMeta.GroupVersionKind(); }
  void SetGroupVersionKind(const config::GroupVersionKind& gvk) { TypeMeta.SetGroupVersionKind(gvk); }
  bool operator==(const ClientConfigList&) const = default;
};

}  // namespace orvane::config::v2alpha1
