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

std::map<std::string, Remembered, std::less<>>& memo() {
  static std::map<std::string, Remembered, std::less<>> files;
  return files;
}

}  // namespace

std::optional<KubeconfigFile> recall(const std::string& path, std::string_view text) {
  const std::lock_guard lock(memoMutex());
  const auto found = memo().find(path);
  if (found == memo().end() || found->second.text != text) return std::nullopt;
  return found->second.file;
}

void remember(const KubeconfigFile& file, std::string text) {
  const std::lock_guard lock(memoMutex());
  memo().insert_or_assign(file.path(), Remembered{file, std::move(text)});
}

}  // namespace orvane::kubeconfig::reading_memo
