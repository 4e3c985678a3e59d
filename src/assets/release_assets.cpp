#include "assets/release_assets.hpp"

#include <cstddef>
#include <cstdint>

namespace orvane::assets {

// Written by the build from assets/release/release_notes (tools/embed_gzip).
extern const unsigned char release_notes_gz[];
extern const std::size_t release_notes_gz_size;
extern const std::int64_t release_notes_size;

namespace {

// The fixed modification time of every embedded entry: the v1.5.0 release.
constexpr auto kModTime = std::chrono::sys_days{std::chrono::year{2026} / 6 / 1};

embedded::FS build() {
  const embedded::CompressedFileInfo notes{
      "release_notes", kModTime, std::span<const unsigned char>(release_notes_gz, release_notes_gz_size),
      release_notes_size};
  const embedded::DirInfo release{"release", kModTime, {notes.info()}};
  const embedded::DirInfo root{"/", kModTime, {release.info()}};
  return embedded::FS({{"/", root}, {"/release", release}, {"/release/release_notes", notes}});
}

}  // namespace

const embedded::FS& releaseFS() {
  static const embedded::FS fs = build();
  return fs;
}

}  // namespace orvane::assets
