/*
 * Exercises writing a file by replacement on a real temporary directory: which modes new and
 * existing files end up with, how symbolic links are followed, and what remains after a failure.
 * The fixture supplies the directory, a mode reader and an entry counter; the counter is how the
 * tests notice a leftover temporary file. The file-creation mask is tested in child processes.
 */
#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace orvane::atomic_file {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  static unsigned mode(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Drops the file type bits, so the result compares directly with values such as 0600.
    return info.st_mode & 07777;
  }
  std::size_t entries(const std::string& dir) const {
    // The iterator skips "." and "..", so a directory holding one file counts as 1.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  orvane::testing::TempDir temp_{"orvane-atomic"};
  // Initialised from temp_, so it must stay declared after it.
  std::string dir_ = temp_.path().string();
};

TEST_F(AtomicFileTest, NewFilesAndDirectoriesGetTheirModesExistingFilesKeepTheirs) {
  const std::string fresh = dir_ + "/a/b/config";
  ASSERT_TRUE(writeFile(fresh, "one"));
  EXPECT_EQ(orvane::testing::readFile(fresh), "one");
  EXPECT_EQ(mode(fresh), 0600u);
  EXPECT_EQ(mode(dir_ + "/a"), 0755u);
  EXPECT_EQ(mode(dir_ + "/a/b"), 0755u);

  ::chmod(fresh.c_str(), 0644);
  // The mode was changed to 0644 in between, so a replacement file that kept the default 0600 for
  // new files would fail here.
  ASSERT_TRUE(writeFile(fresh, "two"));
  EXPECT_EQ(orvane::testing::readFile(fresh), "two");
  EXPECT_EQ(mode(fresh), 0644u);
  EXPECT_EQ(entries(dir_ + "/a/b"), 1u);  // no temporary file left
}

// Sets `mask` as the file-creation mask, writes a new file with `newFileMode`
// and exits with 0 when the file has the bits `want`, 1 when not, 2 when it
// was not written. Run in a process of its own: the mask is process-wide.
[[noreturn]] void exitWhetherNewFileHasMode(const std::string& path, mode_t mask, mode_t newFileMode,
                                            mode_t want) {
  ::umask(mask);
  struct stat info {};
  // The order matters: stat runs only once the write has succeeded, and info is read only after
  // both.
  if (!writeFile(path, "secret", {.newFileMode = newFileMode}) || ::stat(path.c_str(), &info) != 0) {
    std::_Exit(2);
  }
  std::_Exit((info.st_mode & 0777) == want ? 0 : 1);
}

TEST_F(AtomicFileTest, NewFilesHonourTheFileCreationMask) {
  // The threadsafe style runs the test binary again for each child instead of continuing from a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    mode_t mask;
    mode_t newFileMode;
    mode_t want;
  };
  // The expected mode is the requested one without the mask's bits: 0644 under 027 gives 0640,
  // while 0600 under 077 loses nothing.
  const std::vector<Case> cases = {
      {077, 0644, 0600}, {022, 0644, 0644}, {027, 0644, 0640}, {077, 0600, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.mask << ", mode " << c.newFileMode);
    // The numbers come out in decimal (077 becomes 63), which is enough to give each case a path
    // that does not exist yet.
    const std::string path = dir_ + "/new-" + std::to_string(c.mask) + "-" + std::to_string(c.newFileMode);
    EXPECT_EXIT(exitWhetherNewFileHasMode(path, c.mask, c.newFileMode, c.want), ::testing::ExitedWithCode(0),
                "");
  }
}

TEST_F(AtomicFileTest, SymbolicLinksAreFollowedAndStayLinks) {
  fs::create_directories(dir_ + "/real");
  std::ofstream(dir_ + "/real/config") << "old";
  fs::create_symlink("real/config", dir_ + "/hop");     // relative target
  fs::create_symlink(dir_ + "/hop", dir_ + "/config");  // a chain of two
  fs::create_symlink("missing/target", dir_ + "/dangling");

  // Two hops: "config" leads to "hop", whose relative target "real/config" is taken from the
  // directory holding the link.
  EXPECT_EQ(resolveSymlinks(dir_ + "/config").value_or(""), dir_ + "/real/config");
  ASSERT_TRUE(writeFile(dir_ + "/config", "new"));
  EXPECT_TRUE(fs::is_symlink(dir_ + "/config"));
  EXPECT_TRUE(fs::is_symlink(dir_ + "/hop"));
  EXPECT_EQ(orvane::testing::readFile(dir_ + "/real/config"), "new");

  // The link's target and its parent directory are both absent; the write creates them and leaves
  // the link in place.
  ASSERT_TRUE(writeFile(dir_ + "/dangling", "created"));
  EXPECT_TRUE(fs::is_symlink(dir_ + "/dangling"));
  EXPECT_EQ(orvane::testing::readFile(dir_ + "/missing/target"), "created");

  fs::create_symlink("loop-b", dir_ + "/loop-a");
  fs::create_symlink("loop-a", dir_ + "/loop-b");
  // A cycle has no final target, so the write must return an error instead of following it
  // forever.
  EXPECT_FALSE(writeFile(dir_ + "/loop-a", "x"));
}

TEST_F(AtomicFileTest, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  // A directory cannot be replaced by a file: the rename fails.
  fs::create_directories(dir_ + "/target/inside");
  auto result = writeFile(dir_ + "/target", "x");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("rename"), std::string::npos) << result.error().message();
  EXPECT_TRUE(fs::is_directory(dir_ + "/target/inside"));
  EXPECT_EQ(entries(dir_), 1u);
}

}  // namespace
}  // namespace orvane::atomic_file
