// Reading and writing ClientConfig documents (YAML or JSON).
//
// Reading: a YAML document is read as the JSON it converts to; keys no field
// declares are ignored; a key selects the field whose key equals it, else one
// that equals it ignoring letter case; a YAML number or boolean given for a
// text field is its text as written; byte fields are base64 text.
// Writing: the JSON form of the record, fields marked if-set left out when
// empty; as YAML with the keys of every mapping in natural order.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "config/client_config_v1alpha1.hpp"
#include "config/client_config_v2alpha1.hpp"
#include "platform/error.hpp"
#include "platform/yaml_tree.hpp"

namespace orvane::config {

// The `apiVersion` of a document (matched ignoring case), "" when it has none.
// Fails for malformed input or a document that is not a mapping.
Result<std::string> decodeAPIVersion(std::string_view document);

// The document as a v2alpha1 / v1alpha1 ClientConfig or ClientConfigList. An
// empty document gives an empty record. Malformed input, a document that is not
// a mapping and a value of the wrong type for its field fail; nothing throws.
Result<v2alpha1::ClientConfig> decodeClientConfig(std::string_view document);
Result<v1alpha1::ClientConfig> decodeV1alpha1ClientConfig(std::string_view document);
Result<v2alpha1::ClientConfigList> decodeClientConfigList(std::string_view document);

// The same for a document already read (config/yaml_document), so that one
// reading serves the version check and the decoding.
Result<std::string> decodeAPIVersion(const yaml::Node& root);
Result<v2alpha1::ClientConfig> decodeClientConfig(const yaml::Node& root);
Result<v1alpha1::ClientConfig> decodeV1alpha1ClientConfig(const yaml::Node& root);

// The JSON form of a record as it is written.
nlohmann::ordered_json toJson(const v2alpha1::ClientConfig& config);
nlohmann::ordered_json toJson(const v1alpha1::ClientConfig& config);
nlohmann::ordered_json toJson(const v2alpha1::ClientConfigList& list);

// The YAML text of a record as it is written.
std::string toYamlText(const v2alpha1::ClientConfig& config);
std::string toYamlText(const v1alpha1::ClientConfig& config);
std::string toYamlText(const v2alpha1::ClientConfigList& list);

}  // namespace orvane::config
