// Field-by-field decoding of records from YAML nodes and encoding to JSON, with
// the rules of Kubernetes resources: keys matched exactly and then ignoring
// letter case, unknown keys ignored, a YAML number or boolean given for a
// string field read as its text, byte strings as base64 text, and fields left
// out on writing only when marked if-set and empty.
//
// A record type R describes itself by specialising Record<R> with its type
// name and its field table (see client_config_codec.cpp).
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/yaml_document.hpp"
#include "platform/error.hpp"
#include "platform/record_codec.hpp"

namespace orvane::config::codec {

using Json = nlohmann::ordered_json;
using Node = yaml::Node;

// When a field is written: always, or only when it holds something.
enum class Written { always, ifSet };

template <class T>
struct Field {
  std::string key;
  std::function<Result<void>(const Node&, const std::string& path, T&)> decode;
  std::function<void(const T&, Json&)> encode;
};

// Specialised per record: `static constexpr const char* name` and
// `static const std::vector<Field<R>>& fields()`.
template <class R>
struct Record;

// "cannot unmarshal TYPE into field PATH of type TARGET".
Error typeError(const Node& node, const std::string& path, const std::string& target);
// `path` extended by a key or a list index.
std::string fieldPath(const std::string& path, const std::string& key);
std::string indexPath(const std::string& path, std::size_t index);
// Index of the field whose key equals `key`, else of the first that equals it
// ignoring ASCII letter case, else -1 (the rule of JSON records too).
using record_codec::selectField;

Result<void> decodeString(const Node& node, const std::string& path, std::string& out);
Result<void> decodeBool(const Node& node, const std::string& path, bool& out);
// Base64 text (standard alphabet, padded; line breaks skipped) to bytes; null
// leaves the value absent.
Result<void> decodeBytes(const Node& node, const std::string& path, std::optional<std::string>& out);
Result<void> decodeStringList(const Node& node, const std::string& path,
                              std::optional<std::vector<std::string>>& out);
Result<void> decodeStringMap(const Node& node, const std::string& path,
                             std::map<std::string, std::string>& out);
Json encodeBytes(const std::optional<std::string>& bytes);

template <class R>
Result<void> decodeRecord(const Node& node, const std::string& path, R& out) {
  auto type = yaml_document::jsonType(node);
  if (type == yaml_document::JsonType::null) return ok();
  if (type != yaml_document::JsonType::object) return fail(typeError(node, path, Record<R>::name));
  const auto& fields = Record<R>::fields();
  static const std::vector<std::string> keys = [&fields] {
    std::vector<std::string> names;
    for (const auto& f : fields) names.push_back(f.key);
    return names;
  }();
  TRY_ASSIGN(auto members, yaml_document::members(node));
  for (const auto& [key, value] : members) {
    int index = selectField(keys, key);
    if (index < 0) continue;
    const auto& field = fields[static_cast<std::size_t>(index)];
    TRY(field.decode(value, fieldPath(path, field.key), out));
  }
  return ok();
}

// Decodes the document `root` into a new R (an empty document gives an empty
// record); nothing thrown escapes.
template <class R>
Result<R> decodeRoot(const Node& root) {
  try {
    R out;
    TRY(decodeRecord(root, "", out));
    return out;
  } catch (const std::exception& e) {
    return fail("unable to decode document: " + std::string(e.what()));
  }
}

// Parses the first document of `document` and decodes it as decodeRoot does.
template <class R>
Result<R> decodeDocument(std::string_view document) {
  TRY_ASSIGN(Node root, yaml_document::parse(document));
  return decodeRoot<R>(root);
}

template <class R>
Json encodeRecord(const R& value) {
  Json out = Json::object();
  for (const auto& field : Record<R>::fields()) field.encode(value, out);
  return out;
}

// One item of a list of records; a null item of a list of references stays
// absent.
template <class R>
Result<void> decodeListItem(const Node& node, const std::string& path, R& out) {
  return decodeRecord(node, path, out);
}
template <class R>
Result<void> decodeListItem(const Node& node, const std::string& path, std::optional<R>& out) {
  if (yaml_document::jsonType(node) == yaml_document::JsonType::null) return ok();
  out.emplace();
  return decodeRecord(node, path, *out);
}
template <class R>
Json encodeListItem(const R& item) {
  return encodeRecord(item);
}
template <class R>
Json encodeListItem(const std::optional<R>& item) {
  return item ? encodeRecord(*item) : Json(nullptr);
}

// A list of records (Item is R) or of references to records (Item is
// std::optional<R>): absent for null, else decoded item by item. Anything but
// a sequence fails naming the list's type, `listType`.
template <class Item>
Result<std::optional<std::vector<Item>>> decodeRecordList(const Node& node, const std::string& path,
                                                          const std::string& listType) {
  auto type = yaml_document::jsonType(node);
  if (type == yaml_document::JsonType::null) return std::optional<std::vector<Item>>();
  if (type != yaml_document::JsonType::array) return fail(typeError(node, path, listType));
  std::vector<Item> decoded(node.size());
  for (std::size_t i = 0; i < node.size(); ++i) TRY(decodeListItem(node[i], indexPath(path, i), decoded[i]));
  return std::optional<std::vector<Item>>(std::move(decoded));
}

template <class Item>
Json encodeRecordList(const std::vector<Item>& list) {
  Json items = Json::array();
  for (const auto& item : list) items.push_back(encodeListItem(item));
  return items;
}

// ---- field makers ----------------------------------------------------------

template <class T>
Field<T> stringField(const char* key, std::string T::*member, Written written) {
  return {key, [member](const Node& n, const std::string& p, T& t) { return decodeString(n, p, t.*member); },
          [key, member, written](const T& t, Json& out) {
            if (written == Written::always || !(t.*member).empty()) out[key] = t.*member;
          }};
}

template <class T>
Field<T> boolField(const char* key, bool T::*member, Written written) {
  return {key, [member](const Node& n, const std::string& p, T& t) { return decodeBool(n, p, t.*member); },
          [key, member, written](const T& t, Json& out) {
            if (written == Written::always || t.*member) out[key] = t.*member;
          }};
}

// A byte string, always written: base64 text, or null when absent.
template <class T>
Field<T> bytesField(const char* key, std::optional<std::string> T::*member) {
  return {key, [member](const Node& n, const std::string& p, T& t) { return decodeBytes(n, p, t.*member); },
          [key, member](const T& t, Json& out) { out[key] = encodeBytes(t.*member); }};
}

// A list of strings written only when non-empty.
template <class T>
Field<T> stringListField(const char* key, std::vector<std::string> T::*member) {
  return {key,
          [member](const Node& n, const std::string& p, T& t) -> Result<void> {
            std::optional<std::vector<std::string>> list;
            TRY(decodeStringList(n, p, list));
            t.*member = list.value_or(std::vector<std::string>{});
            return ok();
          },
          [key, member](const T& t, Json& out) {
            if (!(t.*member).empty()) out[key] = t.*member;
          }};
}

// A list of strings always written: null when absent, [] when empty.
template <class T>
Field<T> optionalStringListField(const char* key, std::optional<std::vector<std::string>> T::*member) {
  return {
      key, [member](const Node& n, const std::string& p, T& t) { return decodeStringList(n, p, t.*member); },
      [key, member](const T& t, Json& out) { out[key] = t.*member ? Json(*(t.*member)) : Json(nullptr); }};
}

// A string-to-string map written only when non-empty.
template <class T>
Field<T> stringMapField(const char* key, std::map<std::string, std::string> T::*member) {
  return {key,
          [member](const Node& n, const std::string& p, T& t) { return decodeStringMap(n, p, t.*member); },
          [key, member](const T& t, Json& out) {
            if (!(t.*member).empty()) out[key] = t.*member;
          }};
}

// A reference to a record: when `written` is always, absent is written null.
template <class T, class R>
Field<T> optionalRecordField(const char* key, std::optional<R> T::*member, Written written) {
  return {key,
          [member](const Node& n, const std::string& p, T& t) -> Result<void> {
            auto& slot = t.*member;
            if (yaml_document::jsonType(n) == yaml_document::JsonType::null) {
              slot.reset();
              return ok();
            }
            // Decoding into a present record fills it further, as JSON decoding does.
            if (!slot) slot.emplace();
            return decodeRecord(n, p, *slot);
          },
          [key, member, written](const T& t, Json& out) {
            const auto& slot = t.*member;
            if (slot)
              out[key] = encodeRecord(*slot);
            else if (written == Written::always)
              out[key] = nullptr;
          }};
}

// A record held by value: always written.
template <class T, class R>
Field<T> recordField(const char* key, R T::*member) {
  return {key, [member](const Node& n, const std::string& p, T& t) { return decodeRecord(n, p, t.*member); },
          [key, member](const T& t, Json& out) { out[key] = encodeRecord(t.*member); }};
}

// A list of records written only when non-empty.
template <class T, class R>
Field<T> recordListField(const char* key, std::vector<R> T::*member) {
  return {key,
          [member](const Node& n, const std::string& p, T& t) -> Result<void> {
            TRY_ASSIGN(auto list, decodeRecordList<R>(n, p, std::string("[]") + Record<R>::name));
            t.*member = std::move(list).value_or(std::vector<R>{});
            return ok();
          },
          [key, member](const T& t, Json& out) {
            if (!(t.*member).empty()) out[key] = encodeRecordList(t.*member);
          }};
}

// A list of references to records, always written: null when absent, and an
// absent element as null.
template <class T, class R>
Field<T> optionalRecordListField(const char* key, std::optional<std::vector<std::optional<R>>> T::*member) {
  return {key,
          [member](const Node& n, const std::string& p, T& t) -> Result<void> {
            TRY_ASSIGN(t.*member,
                       decodeRecordList<std::optional<R>>(n, p, std::string("[]*") + Record<R>::name));
            return ok();
          },
          [key, member](const T& t, Json& out) {
            const auto& list = t.*member;
            out[key] = list ? encodeRecordList(*list) : Json(nullptr);
          }};
}

}  // namespace orvane::config::codec
