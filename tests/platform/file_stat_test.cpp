// Folder listings and entry metadata. Pseudo file systems and permission
// bits are POSIX matters; the Windows listing's own rules (attribute words,
// reparse tags, file-system type names) are in tests/win32/file_layer_test.cpp.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <map>

#include "platform/file_stat.h"
#include "support/temp_tree.h"

namespace kova::platform {
namespace {

// Collects each entry's kind by name, so the order of the listing does not matter. Each entry is
// stat'ed by its name relative to the open folder with false, under which a link is reported as
// Symlink rather than as its target's kind. The expected maps never hold "." or "..", so the
// listing leaves them out.
std::map<std::string, FileKind> list_kinds(Directory& dir) {
  std::map<std::string, FileKind> kinds;
  for (;;) {
    auto entry = dir.next();
    EXPECT_TRUE(entry.ok());
    // The end of the listing is an ok result holding no entry. Stopping on an error as well keeps
    // a failing next() from looping forever.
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
  std::map<std::string, FileKind> expected{{"a.txt", FileKind::Regular}, {"sub", FileKind::Directory}};
#ifndef _WIN32
  // A FIFO is neither file, folder nor link, so it must come out as FileKind::Other.
  ASSERT_EQ(::mkfifo(tree.path("pipe").c_str(), 0600), 0);
  expected["pipe"] = FileKind::Other;
#endif

  auto dir = Directory::open(tree.str());
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(list_kinds(*dir), expected);
  // A child is opened by its name relative to the open folder, not by a full path.
  EXPECT_TRUE(dir->open_child("sub").ok());
}

TEST(Directory, ALinkIsListedAsALinkAndOpenedOnlyWhenFollowed) {
  testing::TempTree tree;
  tree.dir("sub");
  // The link points at the folder "sub", so following it must reach a folder.
  if (!testing::make_symlink(tree.path("sub"), tree.path("link"), testing::LinkKind::Folder)) {
    GTEST_SKIP() << "this system made no link (Wine's CreateSymbolicLinkW reports success and makes none); "
                    "link kinds are tested with fake entries in tests/win32/file_layer_test.cpp";
  }
  auto dir = Directory::open(tree.str());
  ASSERT_TRUE(dir.ok());
  // Without following, "sub" and "link" get different kinds even though the link leads to "sub".
  EXPECT_EQ(list_kinds(*dir), (std::map<std::string, FileKind>{{"sub", FileKind::Directory},
                                                               {"link", FileKind::Symlink}}));
  // open_child refuses a link; the following variant goes through it.
  EXPECT_FALSE(dir->open_child("link").ok());
  EXPECT_TRUE(dir->open_child_following("link").ok());
}

// The time keeps every step the platform stores (1 ns here, 100 ns on Windows);
// permission bits are POSIX.
TEST(Directory, StatKeepsNanosecondsAndPermissions) {
  testing::TempTree tree;
  tree.file("f", "12345");
  const long step = testing::file_time_step_nanoseconds();
  // The nanoseconds are cut to a whole number of steps so the value survives the platform's
  // storage unchanged: with a step of 100, 123456789 / 100 = 1234567, and times 100 gives
  // 123456700; with a step of 1 the value stays 123456789.
  const auto nanoseconds = static_cast<std::uint32_t>(123'456'789 / step * step);
  tree.set_mtime("f", 1'700'000'000, static_cast<long>(nanoseconds));
#ifndef _WIN32
  ASSERT_EQ(::chmod(tree.path("f").c_str(), 0640), 0);
#endif
  auto st = stat_path(tree.text("f"), false);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->size, 5U);
  EXPECT_EQ(st->mtime, (Timestamp{1'700'000'000, nanoseconds}));
#ifndef _WIN32
  EXPECT_EQ(st->permissions, 0640U);
#endif
  // A name that does not exist gives an error that reads as not-found.
  auto missing = stat_path(tree.text("nope"), false);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_not_found());
}

#ifndef _WIN32
// is_pseudo_filesystem judges a child from its name and its stat result taken through the parent
// folder. on_pseudo_filesystem judges the open folder itself.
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
  // The temporary tree's file-system type changes from machine to machine, so it is only required
  // to be non-empty and not "proc".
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
  // tmpfs is in the false list: a file system kept in memory is still not a pseudo file system
  // here.
  for (const char* type : {"proc", "sysfs", "devtmpfs", "cgroup2", "efivarfs"}) EXPECT_TRUE(is_pseudo_filesystem_type(type));
  for (const char* type : {"ext4", "tmpfs", "btrfs", "nfs4", "vfat"}) EXPECT_FALSE(is_pseudo_filesystem_type(type));
}
#endif

}  // namespace
}  // namespace kova::platform
