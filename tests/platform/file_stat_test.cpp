#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "platform/file_stat.h"
#include "support/temp_tree.h"

namespace kova::platform {
namespace {

std::map<std::string, FileKind> list_kinds(Directory& dir) {
  std::map<std::string, FileKind> kinds;
  for (;;) {
    auto entry = dir.next();
    EXPECT_TRUE(entry.ok());
    if (!entry.ok() || !entry->has_value()) break;
    auto st = dir.stat((*entry)->name, false);
    EXPECT_TRUE(st.ok()) << (*entry)->name;
    kinds[(*entry)->name] = st->kind;
  }
  return kinds;
}

TEST(Directory, ListsEntriesWithKindsRelativeToTheOpenFolder) {
  testing::TempTree tree;
  tree.file("a.txt", "hello");
  tree.dir("sub");
  std::filesystem::create_symlink(tree.path("sub"), tree.path("link"));
  ASSERT_EQ(::mkfifo(tree.path("pipe").c_str(), 0600), 0);

  auto dir = Directory::open(tree.str());
  ASSERT_TRUE(dir.ok());
  const auto kinds = list_kinds(*dir);
  EXPECT_EQ(kinds, (std::map<std::string, FileKind>{{"a.txt", FileKind::Regular},
                                                    {"sub", FileKind::Directory},
                                                    {"link", FileKind::Symlink},
                                                    {"pipe", FileKind::Other}}));

  // open_child refuses a link; the following variant goes through it.
  EXPECT_FALSE(dir->open_child("link").ok());
  EXPECT_TRUE(dir->open_child_following("link").ok());
  EXPECT_TRUE(dir->open_child("sub").ok());
}

TEST(Directory, StatKeepsNanosecondsAndPermissions) {
  testing::TempTree tree;
  tree.file("f", "12345");
  tree.set_mtime("f", 1'700'000'000, 123'456'789);
  ASSERT_EQ(::chmod(tree.path("f").c_str(), 0640), 0);
  auto st = stat_path(tree.path("f").string(), false);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->size, 5U);
  EXPECT_EQ(st->mtime, (Timestamp{1'700'000'000, 123'456'789}));
  EXPECT_EQ(st->permissions, 0640U);
  auto missing = stat_path(tree.path("nope").string(), false);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_not_found());
}

TEST(Directory, ProcIsAPseudoFileSystemAndTmpIsNot) {
  auto root = Directory::open("/");
  ASSERT_TRUE(root.ok());
  auto proc = root->stat("proc", false);
  if (!proc.ok()) GTEST_SKIP() << "no /proc on this machine";
  EXPECT_TRUE(root->is_pseudo_filesystem("proc", *proc));
  auto proc_dir = Directory::open("/proc");
  ASSERT_TRUE(proc_dir.ok());
  EXPECT_TRUE(proc_dir->on_pseudo_filesystem());

  testing::TempTree tree;
  tree.dir("plain");
  auto dir = Directory::open(tree.str());
  ASSERT_TRUE(dir.ok());
  auto plain = dir->stat("plain", false);
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(dir->is_pseudo_filesystem("plain", *plain));
  EXPECT_FALSE(dir->on_pseudo_filesystem());
}

// The type name comes from the mount table, as `df -T` shows it.
TEST(Directory, FileSystemTypeNamesTheMountsType) {
  auto proc = Directory::open("/proc");
  if (!proc.ok()) GTEST_SKIP() << "no /proc on this machine";
  EXPECT_EQ(proc->file_system_type(), "proc");
  testing::TempTree tree;
  auto dir = Directory::open(tree.str());
  ASSERT_TRUE(dir.ok());
  const std::string type = dir->file_system_type();
  EXPECT_FALSE(type.empty());
  EXPECT_NE(type, "proc");
}

TEST(FileSystemTypes, PseudoNames) {
  for (const char* type : {"proc", "sysfs", "devtmpfs", "cgroup2", "efivarfs"}) EXPECT_TRUE(is_pseudo_filesystem_type(type));
  for (const char* type : {"ext4", "tmpfs", "btrfs", "nfs4", "vfat"}) EXPECT_FALSE(is_pseudo_filesystem_type(type));
}

}  // namespace
}  // namespace kova::platform
