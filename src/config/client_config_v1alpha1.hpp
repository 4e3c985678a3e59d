// The ClientConfig resource, version v1alpha1: one cluster with at most one
// way to log in (chosen by `Type`) and one OIDC provider. Older clusters and
// files still carry it; the loader upgrades it to v2alpha1 on reading.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/client_config_v2alpha1.hpp"
#include "config/object_meta.hpp"
#include "platform/error.hpp"

namespace orvane::config::v1alpha1 {

inline constexpr const char* kGroup = "authentication.vexa.io";
inline constexpr const char* kVersion = "v1alpha1";
inline constexpr const char* kGroupVersion = "authentication.vexa.io/v1alpha1";

// The first eight fields of the v2alpha1 record, with the same keys.
struct OIDCProviderConfig {
  std::string ClientID;
  std::string ClientSecret;
  std::string CertificateAuthorityData;
  std::string IssuerURI;
  std::string KubectlRedirectURI;
  std::string CloudConsoleRedirectURI;
  std::string Scopes;
  std::string ExtraParams;
  bool operator==(const OIDCProviderConfig&) const = default;
};

struct ClientConfigSpec {
  std::string Name;
  std::string Server;
  std::optional<std::string> CertificateAuthorityData;  // decoded PEM; null when absent
  std::string Type;                                     // "oidc" or anything else for none
  bool UseHTTPProxy = false;
  v1alpha1::OIDCProviderConfig OIDCConfig;
  bool operator==(const ClientConfigSpec&) const = default;
};

struct ClientConfigStatus {
  std::string Proxy;
  bool operator==(const ClientConfigStatus&) const = default;
};

struct ClientConfig {
  config::TypeMeta TypeMeta;
  config::ObjectMeta ObjectMeta;
  ClientConfigSpec Spec;
  ClientConfigStatus Status;

  // Fills the hub (v2alpha1) object from this one. Never fails.
  void ConvertTo(v2alpha1::ClientConfig& hub) const;
  // Fills this object from the hub. Fails when the hub's first method has no
  // OIDC record, naming that method.
  Result<void> ConvertFrom(const v2alpha1::ClientConfig& hub);
  config::GroupVersionKind GroupVersionKind() const { return TypeMeta.GroupVersionKind(); }
  void SetGroupVersionKind(const config::GroupVersionKind& gvk) { TypeMeta.SetGroupVersionKind(gvk); }
  bool operator==(const ClientConfig&) const = default;
};

struct ClientConfigList {
  config::TypeMeta TypeMeta;
  config::ListMeta ListMeta;
  std::optional<std::vector<ClientConfig>> Items;
  bool operator==(const ClientConfigList&) const = default;
};

}  // namespace orvane::config::v1alpha1

namespace orvane::config {

// A new v2alpha1 object converted from a v1alpha1 one just read; a single
// method becomes the preferred one. The error is always empty.
Result<v2alpha1::ClientConfig> upgradeFromV1alpha1(const v1alpha1::ClientConfig& old);

}  // namespace orvane::config
