// Reading a kubeconfig file's YAML text into its JSON equivalent, the way
// kubectl reads it (YAML converted to JSON, then decoded).
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/error.hpp"

namespace orvane::kubeconfig {

// Parses one YAML document into JSON. Quoted scalars are strings; plain
// scalars become null, booleans, integers or floats when they read as such,
// else strings. An empty document is null. Text that is not UTF-8 ("yaml:
// line N: invalid UTF-8 octet sequence"), malformed YAML, more than one
// document, and text past the limits of platform/yaml_limits (size, nesting,
// values written or expanded through aliases) fail with an error that says
// where ("yaml: line N: ...").
Result<nlohmann::json> parseYaml(std::string_view text);

// The value an unquoted scalar with the text `text` stands for: null, a
// boolean, an integer, a float, or the text itself.
nlohmann::json plainScalarValue(const std::string& text);

}  // namespace orvane::kubeconfig
