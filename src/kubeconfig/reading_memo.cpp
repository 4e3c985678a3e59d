/*
 * Keeps one reading per path in a map that a single mutex guards, and gives it back when the text
 * matches in full.
 */
#include "kubeconfig/reading_memo.hpp"

#include <map>
#include <mutex>

namespace orvane::kubeconfig::reading_memo {
namespace {

struct Remembered {
  KubeconfigFile file;
  std::string text;
};

std::mutex& memoMutex() {
  static std::mutex mutex;
  return mutex;
}

// Never destroyed: a large reading is not taken apart at exit for nothing.
std::map<std::string, Remembered, std::less<>>& memo() {
  static auto* files = new std::map<std::string, Remembered, std::less<>>();
  return *files;
}

}  // namespace

std::optional<KubeconfigFile> recall(const std::string& path, std::string_view text) {
  const std::lock_guard lock(memoMutex());
  const auto found = memo().find(path);
  if (found == memo().end() || found->second.text != text) return std::nullopt;
  // A copy that shares the document, so it stays usable after the map lets its own go.
  return found->second.file;
}

void remember(const KubeconfigFile& file, std::string text) {
  const std::lock_guard lock(memoMutex());
  memo().insert_or_assign(file.path(), Remembered{file, std::move(text)});
}

void forgetSharing(const KubeconfigFile& file) {
  const std::lock_guard lock(memoMutex());
  const auto found = memo().find(file.path());
  // A kept reading with a different document, such as a later one of the same path, stays.
  if (found != memo().end() && found->second.file.sharesDocumentWith(file)) memo().erase(found);
}

}  // namespace orvane::kubeconfig::reading_memo
