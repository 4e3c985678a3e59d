// One kubeconfig file as it is on disk: its whole document, so that a rewrite
// keeps everything it does not change (unknown fields, extensions,
// preferences, other entries).
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/error.hpp"

namespace orvane::kubeconfig {

// The three named lists of a kubeconfig.
enum class EntryKind { cluster, user, context };

// The list key ("clusters", "users", "contexts") and the key of the entry's
// body inside each list item ("cluster", "user", "context").
const char* listKey(EntryKind kind);
const char* bodyKey(EntryKind kind);

// Copies share the document until one of them changes it, so that keeping a
// reading (see reading_memo) and handing it out again costs no copy of a
// large file.
class KubeconfigFile {
 public:
  // Reads and checks `path`. A file that does not exist is an empty
  // configuration; one that is no regular file or is larger than
  // yaml_limits::kMaxTextBytes fails like the following. A file that is not YAML, has a list or text where a
  // mapping belongs (or the reverse), or names an entry twice fails with "error loading config file "PATH":
  // REASON". A file this process has read or written before and whose text
  // is unchanged since (see reading_memo) is not parsed again.
  static Result<KubeconfigFile> read(const std::string& path);
  // Checks `text` as the content of `path` (see read()).
  static Result<KubeconfigFile> parse(const std::string& path, std::string_view text);

  const std::string& path() const { return path_; }
  bool exists() const { return exists_; }
  const nlohmann::json& document() const { return *document_; }

  // The body of the named entry, or nullptr.
  const nlohmann::json* entry(EntryKind kind, const std::string& name) const;
  // Replaces the body of the named entry, or appends a new entry.
  void putEntry(EntryKind kind, const std::string& name, nlohmann::json body);
  // Removes the named entry; false when there was none.
  bool removeEntry(EntryKind kind, const std::string& name);
  // The current context ("" when unset).
  std::string currentContext() const;
  void setCurrentContext(const std::string& name);

  // The file's text as kubectl would write it: apiVersion, kind, preferences,
  // the three lists sorted by name and current-context always present, and the
  // fields kubectl always writes inside entries; keys in alphabetical order.
  std::string serialize() const;
  // Replaces the file atomically with serialize(), and remembers what it
  // now holds for the next read() of it. The document becomes what a reading
  // of the new file gives (the form serialize() writes).
  Result<void> write();

  // Whether this and `other` share one document.
  bool sharesDocumentWith(const KubeconfigFile& other) const { return document_ == other.document_; }

 private:
  KubeconfigFile(std::string path, bool exists, nlohmann::json document)
      : path_(std::move(path)),
        exists_(exists),
        document_(std::make_shared<nlohmann::json>(std::move(document))) {}

  // The document, first copied when another KubeconfigFile shares it.
  nlohmann::json& own();

  std::string path_;
  bool exists_ = false;
  std::shared_ptr<nlohmann::json> document_;
};

}  // namespace orvane::kubeconfig
