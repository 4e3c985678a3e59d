#include "platform/embedded_fs.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "assets/release_assets.hpp"
#include "platform/files.hpp"

namespace orvane::embedded {
namespace {

std::string sourceReleaseNotes() {
  const auto dir = files::getEnv("ORVANE_SOURCE_DIR");
  EXPECT_TRUE(dir.has_value());
  auto text = files::readFile(dir.value_or(".") + "/assets/release/release_notes");
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

TEST(ReadFile, SameTextForEveryWayOfNamingTheFile) {
  const std::string want = sourceReleaseNotes();
  ASSERT_FALSE(want.empty());
  for (const char* name : {"release/release_notes", "/release/release_notes", "release//release_notes",
                           "./release/../release/release_notes"}) {
    SCOPED_TRACE(name);
    auto text = ReadFile(assets::releaseFS(), name);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, want);
  }
}

TEST(ReadFile, Failures) {
  auto dir = ReadFile(assets::releaseFS(), "release");
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().message(), "failed to read file: cannot Read from directory release");

  auto missing = ReadFile(assets::releaseFS(), "release//missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "failed to open file: open /release/missing: file does not exist");

  auto opened = assets::releaseFS().open("nope");
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(isError(opened.error(), ErrNotExist()));
}

std::string readAll(File& file, std::size_t chunk) {
  std::string out;
  std::string buffer(chunk, '\0');
  for (;;) {
    auto n = file.read(buffer);
    if (!n) {
      EXPECT_TRUE(isError(n.error(), ErrEOF())) << n.error().message();
      return out;
    }
    out.append(buffer.data(), *n);
  }
}

TEST(CompressedFile, HalvesSeekBackAndSeekForward) {
  const std::string want = sourceReleaseNotes();
  auto opened = assets::releaseFS().open("release/release_notes");
  ASSERT_TRUE(opened.has_value());
  File& file = **opened;
  ASSERT_EQ(file.stat()->size, static_cast<std::int64_t>(want.size()));
  EXPECT_EQ(file.stat()->mode, 0444u);

  const std::size_t half = want.size() / 2;
  std::string first(half, '\0');
  ASSERT_EQ(file.read(first).value(), half);
  std::string second(want.size() - half, '\0');
  ASSERT_EQ(file.read(second).value(), second.size());
  EXPECT_EQ(first + second, want);

  ASSERT_EQ(file.seek(0, 0).value(), 0);
  EXPECT_EQ(readAll(file, 7), want);

  // Forward from the current position and back from the end, no reading in between.
  ASSERT_EQ(file.seek(10, 0).value(), 10);
  ASSERT_EQ(file.seek(5, 1).value(), 15);
  std::string piece(5, '\0');
  ASSERT_EQ(file.read(piece).value(), 5u);
  EXPECT_EQ(piece, want.substr(15, 5));
  ASSERT_EQ(file.seek(-4, 2).value(), static_cast<std::int64_t>(want.size()) - 4);
  EXPECT_EQ(readAll(file, 100), want.substr(want.size() - 4));

  auto readdir = file.readdir(0);
  ASSERT_FALSE(readdir.has_value());
  EXPECT_EQ(readdir.error().message(), "cannot Readdir from file release_notes");
  EXPECT_TRUE(file.close().has_value());
}

TEST(Dir, ReaddirCountsRewindAndSeekErrors) {
  auto opened = assets::releaseFS().open("/");
  ASSERT_TRUE(opened.has_value());
  File& root = **opened;
  EXPECT_TRUE(root.stat()->isDir);
  EXPECT_EQ(root.stat()->mode, 0755u);

  auto entries = root.readdir(5);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "release");
  EXPECT_TRUE((*entries)[0].isDir);

  auto exhausted = root.readdir(1);
  ASSERT_FALSE(exhausted.has_value());
  EXPECT_TRUE(isError(exhausted.error(), ErrEOF()));
  auto none = root.readdir(0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  EXPECT_EQ(root.seek(0, 0).value(), 0);
  EXPECT_EQ(root.readdir(-1)->size(), 1u);
  auto badSeek = root.seek(1, 0);
  ASSERT_FALSE(badSeek.has_value());
  EXPECT_EQ(badSeek.error().message(), "unsupported Seek in directory /");
}

TEST(GzipBytes, AreRealGzip) {
  auto opened = assets::releaseFS().open("release/release_notes");
  ASSERT_TRUE(opened.has_value());
  const auto* file = dynamic_cast<CompressedFile*>(opened->get());
  ASSERT_NE(file, nullptr);
  const auto bytes = file->GzipBytes();
  ASSERT_GT(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0x1f);
  EXPECT_EQ(bytes[1], 0x8b);
  EXPECT_LT(bytes.size(), sourceReleaseNotes().size());
}

}  // namespace
}  // namespace orvane::embedded
