/*
 * Builds one configuration from the files in effect, or looks up a single entry with the same
 * outcome. loadConfig hands what readFiles gives to mergeFiles, while findEntry reads the same
 * files and stops at the first item with the name. Both make the entry through entryOf, so bodies,
 * resolved paths and origins agree. Both also need the files in precedence order, since the first
 * one to name an entry wins.
 */
#include "kubeconfig/config.hpp"

#include "kubeconfig/local_paths.hpp"

namespace orvane::kubeconfig {

std::map<std::string, Entry>& Config::entries(EntryKind kind) {
  switch (kind) {
    case EntryKind::cluster: return clusters;
    case EntryKind::user: return users;
    case EntryKind::context: break;
  }
  return contexts;
}

const std::map<std::string, Entry>& Config::entries(EntryKind kind) const {
  // Casting const away lets one switch serve both overloads; nothing is written, and the caller
  // gets a const reference again.
  return const_cast<Config*>(this)->entries(kind);
}

void Config::put(EntryKind kind, const std::string& name, nlohmann::json body) {
  // A name not yet in the map is created here with an empty origin, which ConfigUpdate::commit
  // takes to mean the default file.
  entries(kind)[name].body = std::move(body);
}

namespace {

// The entry that `item`, an item of `file`'s list of `kind`, gives the merged
// configuration; `base` is the file's directory.
Entry entryOf(EntryKind kind, const nlohmann::json& item, const KubeconfigFile& file,
              const std::string& base) {
  auto bodyIt = item.find(bodyKey(kind));
  // A missing or null body becomes an empty object, so the path resolvers get an object in both
  // cases.
  nlohmann::json body = bodyIt == item.end() || bodyIt->is_null() ? nlohmann::json::object() : *bodyIt;
  if (kind == EntryKind::cluster) resolveClusterPaths(body, base);
  if (kind == EntryKind::user) resolveUserPaths(body, base);
  // The origin is the path as the file was given, not its absolute form, because
  // ConfigUpdate::commit finds the file by comparing this text with path().
  return Entry{std::move(body), file.path()};
}

}  // namespace

Result<Config> mergeFiles(const std::vector<KubeconfigFile>& files) {
  Config config;
  bool currentContextSet = false;
  for (const auto& file : files) {
    TRY_ASSIGN(const std::string absolute, absolutePath(file.path()));
    const std::string base = directoryOf(absolute);
    for (const EntryKind kind : {EntryKind::cluster, EntryKind::user, EntryKind::context}) {
      const nlohmann::json& document = file.document();
      if (!document.contains(listKey(kind))) continue;
      const nlohmann::json& list = document.at(listKey(kind));
      if (!list.is_array()) continue;
      auto& target = config.entries(kind);
      // Indexing rather than iterating keeps GCC's null-dereference analysis quiet at -O3.
      for (std::size_t i = 0; i < list.size(); ++i) {
        const nlohmann::json& item = list.at(i);
        // Both at() and get() throw on an item without a string name, so the list must hold named
        // objects by now.
        const auto name = item.at("name").get<std::string>();
        // The first entry stays whole: with "dev" in files A and B, nothing of B's body is mixed
        // into A's. A repeat within one file is skipped too.
        if (target.contains(name)) continue;
        target.emplace(name, entryOf(kind, item, file, base));
      }
    }
    const std::string current = file.currentContext();
    // An empty value does not count as set: files giving "", "dev" and "prod" in that order yield
    // "dev".
    if (!currentContextSet && !current.empty()) {
      config.currentContext = current;
      currentContextSet = true;
    }
  }
  return config;
}

Result<std::vector<KubeconfigFile>> readFiles(const PathOptions& options) {
  std::vector<KubeconfigFile> files;
  for (const auto& path : options.loadingPrecedence()) {
    TRY_ASSIGN(auto file, KubeconfigFile::read(path));
    files.push_back(std::move(file));
  }
  return files;
}

Result<Config> loadConfig(const PathOptions& options) {
  TRY_ASSIGN(const auto files, readFiles(options));
  return mergeFiles(files);
}

Result<std::optional<Entry>> findEntry(const PathOptions& options, EntryKind kind, const std::string& name) {
  TRY_ASSIGN(const auto files, readFiles(options));
  for (const auto& file : files) {
    const auto list = file.document().find(listKey(kind));
    if (list == file.document().end() || !list->is_array()) continue;
    for (const auto& item : *list) {
      if (item.at("name") != name) continue;
      TRY_ASSIGN(const std::string absolute, absolutePath(file.path()));
      return std::optional(entryOf(kind, item, file, directoryOf(absolute)));
    }
  }
  return std::optional<Entry>();
}

}  // namespace orvane::kubeconfig
