// libFuzzer target: the kubeconfig reader (the user's files, which anything may
// have written). Whatever reads must merge, and must write out as text that
// reads back to the same written text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kubeconfig/config.hpp"
#include "kubeconfig/kubeconfig_file.hpp"

namespace orvane::fuzz {

inline int fuzzKubeconfig(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = kubeconfig::KubeconfigFile::parse("/fuzz/config", text);
  if (!file) return 0;
  (void)kubeconfig::mergeFiles({*file});
  const std::string written = file->serialize();
  auto again = kubeconfig::KubeconfigFile::parse("/fuzz/config", written);
  if (!again || again->serialize() != written) __builtin_trap();
  return 0;
}

}  // namespace orvane::fuzz
