/*
 * Derives fixed-length file names from arbitrary text and picks the cache directory from
 * environment variables; it only builds strings and creates nothing on disk.
 */
#include "platform/cache_directory.hpp"

#include <cstdint>

namespace orvane::files {

std::string nameHash(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    // The cast keeps bytes from 0x80 up from sign-extending, which would change the names.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  constexpr char kDigits[] = "0123456789abcdef";
  std::string name(16, '0');
  // Filled from the last digit backwards, so a small hash keeps its leading zeros.
  for (int i = 15; i >= 0; --i, hash >>= 4) name[static_cast<std::size_t>(i)] = kDigits[hash & 0xF];
  return name;
}

Result<std::string> programCacheDirectory(
    const std::function<std::optional<std::string>(std::string_view name)>& variable) {
  if (auto xdg = variable("XDG_CACHE_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return *xdg + "/brovia/orvane";
  }
  auto home = variable("HOME");
  if (!home || home->empty()) return fail("no cache directory: neither XDG_CACHE_HOME nor HOME is set");
  return *home + "/.cache/brovia/orvane";
}

}  // namespace orvane::files
