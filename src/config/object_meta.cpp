/*
 * Splits and joins the type header and gives access to metadata kept as a JSON object, so members
 * without an accessor survive a round trip. Getters share one lenient lookup, and setters write
 * straight into the object. Equality compares the written forms, so an object with no creation
 * time equals one whose creation time is null.
 */
#include "config/object_meta.hpp"

namespace orvane::config {
namespace {

std::string stringField(const nlohmann::ordered_json& fields, const char* key) {
  auto it = fields.find(key);
  // A member of another type reads as empty too, since get would throw on it.
  if (it == fields.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

GroupVersionKind TypeMeta::GroupVersionKind() const {
  config::GroupVersionKind gvk{.Kind = Kind};
  auto slash = APIVersion.find('/');
  // "v1" gives version v1 and no group; "apps/v1" gives group apps and version v1.
  if (slash == std::string::npos) {
    gvk.Version = APIVersion;
  } else if (APIVersion.find('/', slash + 1) == std::string::npos) {
    gvk.Group = APIVersion.substr(0, slash);
    gvk.Version = APIVersion.substr(slash + 1);
  }
  // More than one slash is not a group-version: group and version stay empty.
  return gvk;
}

void TypeMeta::SetGroupVersionKind(const config::GroupVersionKind& gvk) {
  if (gvk.Group.empty())
    APIVersion = gvk.Version;
  else
    APIVersion = gvk.Group + "/" + gvk.Version;
  Kind = gvk.Kind;
}

std::string ObjectMeta::GetName() const {
  return stringField(fields, "name");
}
void ObjectMeta::SetName(const std::string& name) {
  fields["name"] = name;
}
std::string ObjectMeta::GetNamespace() const {
  return stringField(fields, "namespace");
}
void ObjectMeta::SetNamespace(const std::string& name) {
  fields["namespace"] = name;
}

nlohmann::ordered_json ObjectMeta::toJson() const {
  nlohmann::ordered_json out = fields.is_object() ? fields : nlohmann::ordered_json::object();
  if (!out.contains("creationTimestamp")) out["creationTimestamp"] = nullptr;
  return out;
}

bool ObjectMeta::operator==(const ObjectMeta& other) const {
  // ordered_json compares members in sequence; converting to nlohmann::json sorts them by key,
  // which makes their order irrelevant.
  return nlohmann::json(toJson()) == nlohmann::json(other.toJson());
}

bool ListMeta::operator==(const ListMeta& other) const {
  return nlohmann::json(toJson()) == nlohmann::json(other.toJson());
}

}  // namespace orvane::config
