/*
 * Turns kubeconfig text into a checked JSON document, lets callers look up and edit its named
 * entries, and writes it back in one fixed form. read() passes text through parse() and
 * checkShape() unless the memo still holds the same text; later lookups rely on what checkShape()
 * established. Changes go through own(), which separates the document from other holders before it
 * is touched. write() normalizes the document in place, whereas serialize() works on a copy.
 */
#include "kubeconfig/kubeconfig_file.hpp"

#include <algorithm>
#include <set>

#include "kubeconfig/reading_memo.hpp"
#include "kubeconfig/yaml_reader.hpp"
#include "platform/atomic_file.hpp"
#include "platform/files.hpp"
#include "platform/format.hpp"
#include "platform/yaml_limits.hpp"
#include "platform/yaml_writer.hpp"

namespace orvane::kubeconfig {
namespace {

using Json = nlohmann::json;

constexpr EntryKind kKinds[] = {EntryKind::cluster, EntryKind::user, EntryKind::context};

const char* typeOf(const Json& value) {
  if (value.is_object()) return "a mapping";
  if (value.is_array()) return "a list";
  return "a scalar";
}

// Stops at the first misfit. A null or absent key passes, so code after this must still handle
// null lists and bodies, but may use at("name") on any list item.
Result<void> checkShape(const Json& document) {
  if (!document.is_object()) {
    return fail(format("the document is %s where a mapping belongs", typeOf(document)));
  }
  for (const char* key : {"preferences"}) {
    auto it = document.find(key);
    if (it != document.end() && !it->is_null() && !it->is_object()) {
      return fail(format("%q is %s where a mapping belongs", key, typeOf(*it)));
    }
  }
  if (auto it = document.find("current-context");
      it != document.end() && !it->is_null() && !it->is_string()) {
    return fail(format("%q is %s where a text belongs", "current-context", typeOf(*it)));
  }
  for (const EntryKind kind : kKinds) {
    auto list = document.find(listKey(kind));
    if (list == document.end() || list->is_null()) continue;
    if (!list->is_array()) return fail(format("%q is %s where a list belongs", listKey(kind), typeOf(*list)));
    // Fresh for each list, so a cluster and a user may share a name but two users may not.
    std::set<std::string> names;
    for (const auto& item : *list) {
      if (!item.is_object()) {
        return fail(format("an item of %q is %s where a mapping belongs", listKey(kind), typeOf(item)));
      }
      auto name = item.find("name");
      if (name == item.end() || !name->is_string()) {
        return fail(format("an item of %q has no name", listKey(kind)));
      }
      auto body = item.find(bodyKey(kind));
      if (body != item.end() && !body->is_null() && !body->is_object()) {
        return fail(format("%s %q: %q is %s where a mapping belongs", bodyKey(kind), name->get<std::string>(),
                           bodyKey(kind), typeOf(*body)));
      }
      if (!names.insert(name->get<std::string>()).second) {
        return fail(format("duplicate name %q in %q", name->get<std::string>(), listKey(kind)));
      }
    }
  }
  return ok();
}

// A key that is present keeps its value even when that is null, which is why normalize() tests
// some keys for null itself.
void setDefault(Json& object, const char* key, Json value) {
  auto it = object.find(key);
  if (it == object.end()) object[key] = std::move(value);
}

// Fills in the fields kubectl always writes for an entry body.
void normalizeBody(EntryKind kind, Json& body) {
  // A missing body arrives here as null, since normalize() reaches it with operator[], and becomes
  // an empty mapping to fill.
  if (!body.is_object()) body = Json::object();
  switch (kind) {
    case EntryKind::cluster: setDefault(body, "server", ""); break;
    case EntryKind::context:
      setDefault(body, "cluster", "");
      setDefault(body, "user", "");
      break;
    case EntryKind::user: {
      auto exec = body.find("exec");
      if (exec != body.end() && exec->is_object()) {
        setDefault(*exec, "command", "");
        setDefault(*exec, "args", nullptr);
        setDefault(*exec, "env", nullptr);
        setDefault(*exec, "provideClusterInfo", false);
        const auto apiVersion = exec->value("apiVersion", std::string());
        if (apiVersion == "client.authentication.k8s.io/v1beta1" ||
            apiVersion == "client.authentication.k8s.io/v1alpha1") {
          setDefault(*exec, "interactiveMode", "IfAvailable");
        }
        // setDefault() above made sure both keys exist, so these finds need no end check. An empty
        // list becomes null, so that both spellings of "none" write the same text.
        if (auto args = exec->find("args"); args->is_array() && args->empty()) *args = nullptr;
        if (auto env = exec->find("env"); env->is_array() && env->empty()) *env = nullptr;
      }
      auto provider = body.find("auth-provider");
      if (provider != body.end() && provider->is_object()) {
        setDefault(*provider, "name", "");
        setDefault(*provider, "config", nullptr);
      }
      break;
    }
  }
}

// Gives `out` the form serialize() writes.
void normalize(Json& out) {
  setDefault(out, "apiVersion", "v1");
  setDefault(out, "kind", "Config");
  if (!out.contains("preferences") || out["preferences"].is_null()) out["preferences"] = Json::object();
  if (!out.contains("current-context") || out["current-context"].is_null()) out["current-context"] = "";
  for (const EntryKind kind : kKinds) {
    // operator[] adds a missing list as null, so all three keys are present in the output; an
    // empty list is written as null too.
    Json& list = out[listKey(kind)];
    if (!list.is_array() || list.empty()) {
      list = nullptr;
      continue;
    }
    for (auto& item : list) normalizeBody(kind, item[bodyKey(kind)]);
    // Sorting compares names byte by byte, so "Zeta" comes before "alpha".
    std::stable_sort(list.begin(), list.end(),
                     [](const Json& a, const Json& b) { return a.at("name") < b.at("name"); });
  }
}

}  // namespace

const char* listKey(EntryKind kind) {
  switch (kind) {
    case EntryKind::cluster: return "clusters";
    case EntryKind::user: return "users";
    case EntryKind::context: return "contexts";
  }
  return "";
}

const char* bodyKey(EntryKind kind) {
  switch (kind) {
    case EntryKind::cluster: return "cluster";
    case EntryKind::user: return "user";
    case EntryKind::context: return "context";
  }
  return "";
}

Result<KubeconfigFile> KubeconfigFile::read(const std::string& path) {
  auto text = files::readRegularFile(path, yaml_limits::kMaxTextBytes);
  if (!text) {
    // A missing file is not remembered, and exists() stays false until write() succeeds.
    if (isError(text.error(), ErrNotExist())) return KubeconfigFile(path, false, Json::object());
    return fail(errorf("error loading config file %q: %v", path, text.error()));
  }
  // The copy handed out shares its document with the memo; own() parts them at the first change.
  if (auto remembered = reading_memo::recall(path, *text)) return std::move(*remembered);
  TRY_ASSIGN(auto file, parse(path, *text));
  file.exists_ = true;
  reading_memo::remember(file, std::move(*text));
  return file;
}

Result<void> KubeconfigFile::write() {
  // Normalizing comes before the write, so after a failed write the document already has the new
  // form, while exists_ is unchanged and the memo gains no new text.
  normalize(own());
  std::string text = yaml::toYaml(*document_);
  TRY(atomic_file::writeFile(path_, text));
  exists_ = true;
  // What was just written is what a reading of it gives.
  reading_memo::remember(*this, std::move(text));
  return ok();
}

Json& KubeconfigFile::own() {
  // A kept reading of this file that shares the document is let go rather
  // than copied: once changed, the file is about to be written.
  if (document_.use_count() > 1) reading_memo::forgetSharing(*this);
  // After a plain read the count is 2, this file and the memo; forgetting brings it to 1 and no
  // copy is made. With a further copy of the file alive it goes from 3 to 2, and cloning here lets
  // that copy keep its state.
  if (document_.use_count() > 1) document_ = std::make_shared<Json>(*document_);
  return *document_;
}

Result<KubeconfigFile> KubeconfigFile::parse(const std::string& path, std::string_view text) {
  auto document = parseYaml(text);
  if (!document) return fail(errorf("error loading config file %q: %v", path, document.error()));
  // Without this a document that parses as null would fail the mapping check.
  if (document->is_null()) *document = Json::object();
  if (auto shape = checkShape(*document); !shape) {
    return fail(errorf("error loading config file %q: %v", path, shape.error()));
  }
  return KubeconfigFile(path, true, std::move(*document));
}

const Json* KubeconfigFile::entry(EntryKind kind, const std::string& name) const {
  auto list = document_->find(listKey(kind));
  if (list == document_->end() || !list->is_array()) return nullptr;
  for (const auto& item : *list) {
    if (item.at("name") == name) {
      auto body = item.find(bodyKey(kind));
      // Lets callers tell an entry without a body (an empty mapping) from no entry at all
      // (nullptr). The static outlives the call; a pointer into the document should not be held
      // across a change to it.
      static const Json kEmpty = Json::object();
      return body == item.end() || body->is_null() ? &kEmpty : &*body;
    }
  }
  return nullptr;
}

void KubeconfigFile::putEntry(EntryKind kind, const std::string& name, Json body) {
  Json& list = own()[listKey(kind)];
  if (!list.is_array()) list = Json::array();
  for (auto& item : list) {
    if (item.at("name") == name) {
      // Other keys of the list item survive; the body is replaced whole, not merged.
      item[bodyKey(kind)] = std::move(body);
      return;
    }
  }
  list.push_back(Json{{"name", name}, {bodyKey(kind), std::move(body)}});
}

bool KubeconfigFile::removeEntry(EntryKind kind, const std::string& name) {
  // Looking first through the const path keeps a miss from dropping the memo's reading or copying
  // the document.
  if (entry(kind, name) == nullptr) return false;
  Json& list = own().at(listKey(kind));
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->at("name") == name) {
      list.erase(it);
      return true;
    }
  }
  return false;
}

std::string KubeconfigFile::currentContext() const {
  auto it = document_->find("current-context");
  return it != document_->end() && it->is_string() ? it->get<std::string>() : std::string();
}

void KubeconfigFile::setCurrentContext(const std::string& name) {
  own()["current-context"] = name;
}

std::string KubeconfigFile::serialize() const {
  Json normalized = *document_;
  normalize(normalized);
  return yaml::toYaml(normalized);
}

}  // namespace orvane::kubeconfig
