// Block-style YAML output in the manner of kubectl and other Go programs that
// write YAML through sigs.k8s.io/yaml (go-yaml v2): the value is first a JSON
// document, then written with
//   - the keys of every mapping in natural order (a run of digits compares by
//     its numeric value; a non-letter sorts before a letter),
//   - sequences inside a mapping written "- item" at the key's indentation,
//   - strings left plain unless they would read back as another type (true,
//     yes, on, null, ~, numbers, timestamps, ...) or hold characters that
//     plain text cannot carry, in which case they are quoted as go-yaml
//     quotes them; strings with a line break as "|" literal blocks,
//   - long plain or quoted text folded at spaces past column 80,
//   - null as "null", an empty mapping as "{}" and an empty sequence as "[]".
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orvane::yaml {

// The YAML text of `value`, ending with a newline. Strings are expected to be
// valid UTF-8 (as every string nlohmann::json holds after parsing).
std::string toYaml(const nlohmann::json& value);
std::string toYaml(const nlohmann::ordered_json& value);

}  // namespace orvane::yaml
