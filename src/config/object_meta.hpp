// The Kubernetes type header and object/list metadata a ClientConfig carries.
//
// The login program interprets none of the metadata beyond a few accessors, so
// it is carried whole as the JSON object it was read as and written back as
// read; an unset creation time is written as null, as Kubernetes writes it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace orvane::config {

// The group, version and kind named by a type header.
struct GroupVersionKind {
  std::string Group;
  std::string Version;
  std::string Kind;
  bool operator==(const GroupVersionKind&) const = default;
};

// The inline `kind` and `apiVersion` of a document; both left out when empty.
struct TypeMeta {
  std::string Kind;
  std::string APIVersion;

  // Group, version and kind parsed from `apiVersion` ("group/version" or a
  // bare version) and `kind`.
  config::GroupVersionKind GroupVersionKind() const;
  // Writes `apiVersion` as group "/" version (the version alone when the group
  // is empty; empty when all three are) and `kind`.
  void SetGroupVersionKind(const config::GroupVersionKind& gvk);
  bool operator==(const TypeMeta&) const = default;
};

// Standard object metadata (name, namespace, labels, annotations, creation
// time and the rest), held as its JSON object.
struct ObjectMeta {
  // The metadata object as read; empty for unset metadata.
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();

  std::string GetName() const;
  void SetName(const std::string& name);
  std::string GetNamespace() const;
  void SetNamespace(const std::string& name);
  // The JSON written for this metadata: the fields, with `creationTimestamp`
  // null when unset.
  nlohmann::ordered_json toJson() const;
  // Equal when both write the same metadata (member order aside).
  bool operator==(const ObjectMeta& other) const;
};

// Standard list metadata (resource version, continue token, ...), held as its
// JSON object.
struct ListMeta {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  nlohmann::ordered_json toJson() const { return fields; }
  bool operator==(const ListMeta& other) const;
};

}  // namespace orvane::config
