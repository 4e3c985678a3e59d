// libFuzzer target: the reader of centralized login configurations (outside
// input: local files and documents fetched from URLs) and the certificate
// check applied to them. Whatever it accepts must find each of its clusters
// by name and list one line per cluster.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "identity/centralized_config.hpp"

namespace orvane::fuzz {

inline int fuzzCentralizedConfig(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = orvane::identity::decodeCentralizedLoginConfig(text);
  if (!config) return 0;
  (void)orvane::identity::ValidateEncodedCert(config->Spec.QenCertificateAuthorityData);
  for (const auto& cluster : config->Spec.Cluster) {
    (void)orvane::identity::ValidateEncodedCert(cluster.CertificateAuthorityData);
    auto found = config->ReadCluster(cluster.Name);
    if (!found || found->Name != cluster.Name) __builtin_trap();
  }
  const auto listing = config->ListClusters();
  // Names and servers may hold line breaks themselves, so at least one per cluster.
  if (static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n')) <
      config->Spec.Cluster.size())
    __builtin_trap();
  return 0;
}

}  // namespace orvane::fuzz
