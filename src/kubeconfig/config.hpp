// The merged kubeconfig that kubectl works with: every named cluster, user and
// context of the files in effect, each remembering the file it came from.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kubeconfig/kubeconfig_file.hpp"
#include "kubeconfig/path_options.hpp"
#include "platform/error.hpp"

namespace orvane::kubeconfig {

// One named entry: its body as kubectl's JSON form (file paths inside made
// absolute) and the file that holds it (empty for an entry not yet written).
struct Entry {
  nlohmann::json body;
  std::string origin;

  bool operator==(const Entry&) const = default;
};

struct Config {
  std::map<std::string, Entry> clusters;
  std::map<std::string, Entry> users;
  std::map<std::string, Entry> contexts;
  std::string currentContext;

  std::map<std::string, Entry>& entries(EntryKind kind);
  const std::map<std::string, Entry>& entries(EntryKind kind) const;

  // Sets the body of the named entry as a whole (earlier settings of that
  // entry are not kept); an existing entry keeps its file.
  void put(EntryKind kind, const std::string& name, nlohmann::json body);
};

// Merges files given in precedence order as kubectl does: for each kind the
// first file that names an entry wins, the current context comes from the
// first file that sets it. Relative paths inside entries are resolved against
// their own file's directory.
Result<Config> mergeFiles(const std::vector<KubeconfigFile>& files);

// Reads every file in effect under `options` (missing ones are empty), in
// precedence order; a file that cannot be read or parsed is an error naming it.
Result<std::vector<KubeconfigFile>> readFiles(const PathOptions& options);

// Reads every file in effect under `options` (missing ones are empty) and
// merges them; nothing is locked. A file that cannot be read or parsed is an
// error naming it.
Result<Config> loadConfig(const PathOptions& options);

// The named entry as loadConfig would hold it, found without merging the
// files (nothing when no file names it); fails as loadConfig does.
Result<std::optional<Entry>> findEntry(const PathOptions& options, EntryKind kind, const std::string& name);

}  // namespace orvane::kubeconfig
