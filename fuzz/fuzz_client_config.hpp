// libFuzzer target: the reader of login-configuration files (outside input:
// local files and documents fetched from URLs). Whatever it accepts must write
// out as YAML that reads back as the same record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/client_config_codec.hpp"
#include "config/client_config_loader.hpp"

namespace orvane::fuzz {

inline int fuzzClientConfig(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto configs = orvane::config::readClientConfigDocuments(text);
  if (!configs) return 0;
  for (const auto& config : *configs) {
    auto written = orvane::config::toYamlText(config);
    auto again = orvane::config::decodeClientConfig(written);
    if (!again || !(*again == config)) __builtin_trap();
  }
  return 0;
}

}  // namespace orvane::fuzz
