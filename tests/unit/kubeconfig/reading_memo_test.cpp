// A kubeconfig file read again by the same process: its earlier reading is
// reused only while its text is unchanged, and a file this process wrote
// reads back as its text does.
#include "kubeconfig/reading_memo.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kubeconfig/kubeconfig_file.hpp"
#include "unit/kubeconfig/test_files.hpp"

namespace orvane::kubeconfig {
namespace {

using testing::readText;
using testing::TempDir;
using testing::writeText;

std::string withUserToken(const std::string& token) {
  return "apiVersion: v1\nkind: Config\nusers:\n- name: alice\n  user:\n    token: " + token + "\n";
}

std::string tokenOf(const KubeconfigFile& file) {
  const auto* entry = file.entry(EntryKind::user, "alice");
  return entry == nullptr ? "" : entry->value("token", "");
}

// A rewrite of the same size, in place, with the old modification time put
// back: nothing that stat shows tells it from the file read before.
TEST(ReadingMemoTest, AFileRewrittenWithItsSizeAndTimeKeptIsReadAfresh) {
  TempDir dir;
  const std::string path = dir.file("config");
  writeText(path, withUserToken("AAAA"));
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  auto first = KubeconfigFile::read(path);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(tokenOf(*first), "AAAA");

  writeText(path, withUserToken("BBBB"));
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  auto second = KubeconfigFile::read(path);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(tokenOf(*second), "BBBB");
  // And the same text again reads as it did the first time.
  writeText(path, withUserToken("AAAA"));
  auto third = KubeconfigFile::read(path);
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(third->document(), first->document());
}

// What a write leaves for the next read is what parsing the file gives.
TEST(ReadingMemoTest, AWrittenFileReadsBackAsItsText) {
  TempDir dir;
  const std::string path = dir.file("config");
  writeText(path, withUserToken("AAAA") + "preferences: {}\n");
  auto file = KubeconfigFile::read(path);
  ASSERT_TRUE(file) << file.error().message();
  file->putEntry(EntryKind::user, "bob",
                 {{"exec", {{"command", "x"}, {"apiVersion", "client.authentication.k8s.io/v1beta1"}}}});
  file->putEntry(EntryKind::cluster, "prod",
                 {{"server", "https://127.0.0.1:6443"}, {"insecure-skip-tls-verify", true}});
  file->putEntry(EntryKind::context, "ctx", {{"user", "bob"}, {"cluster", "prod"}});
  file->setCurrentContext("ctx");
  ASSERT_TRUE(file->write());

  auto remembered = KubeconfigFile::read(path);
  ASSERT_TRUE(remembered) << remembered.error().message();
  auto parsed = KubeconfigFile::parse(path, readText(path));
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(remembered->document(), parsed->document());
  EXPECT_EQ(remembered->serialize(), readText(path));
}

// Readings of one file share its document: changing one of them (and then
// not writing it) changes neither the others nor what the next read gives.
TEST(ReadingMemoTest, AChangedReadingLeavesTheOthersAsTheFileIs) {
  TempDir dir;
  const std::string path = dir.file("config");
  writeText(path, withUserToken("AAAA"));
  auto first = KubeconfigFile::read(path);
  auto second = KubeconfigFile::read(path);
  ASSERT_TRUE(first && second);

  second->putEntry(EntryKind::user, "alice", {{"token", "BBBB"}});
  second->setCurrentContext("elsewhere");
  EXPECT_TRUE(second->removeEntry(EntryKind::user, "alice"));
  EXPECT_EQ(tokenOf(*first), "AAAA");
  EXPECT_EQ(first->currentContext(), "");
  auto third = KubeconfigFile::read(path);
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(tokenOf(*third), "AAAA");
  EXPECT_EQ(third->document(), first->document());

  // A written reading leaves the earlier ones as they were read.
  first->putEntry(EntryKind::user, "alice", {{"token", "CCCC"}});
  ASSERT_TRUE(first->write());
  EXPECT_EQ(tokenOf(*third), "AAAA");
  auto fourth = KubeconfigFile::read(path);
  ASSERT_TRUE(fourth) << fourth.error().message();
  EXPECT_EQ(tokenOf(*fourth), "CCCC");
}

}  // namespace
}  // namespace orvane::kubeconfig
