// The locked files that journals rely on: a lock keeps every other open file
// out for as long as its holder keeps the file open, and a file is removed by
// its lock only while the name still leads to it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <optional>

#include "platform/private_folder.h"
#include "support/temp_tree.h"

namespace kova::platform {
namespace {

TEST(LockedFile, HeldLockKeepsOthersOutUntilItsFileCloses) {
  testing::TempTree tree;
  auto folder = PrivateFolder::open(tree.text("state/kovabackup"));
  ASSERT_TRUE(folder.ok());
#ifndef _WIN32
  struct stat made {};
  ASSERT_EQ(::stat(tree.path("state/kovabackup").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0700U);
#endif

  std::optional<LockedFile> held;
  {
    auto created = folder->create_locked("journal");
    ASSERT_TRUE(created.ok());
    held.emplace(std::move(*created));
  }
  auto again = folder->create_locked("journal");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), ErrorKind::AlreadyExists);
  ASSERT_TRUE(held->append("first\n").ok());
  ASSERT_TRUE(held->append("second\n").ok());

  // Another open file of the same name finds it held, even in this process.
  auto busy = folder->lock_if_free("journal");
  ASSERT_TRUE(busy.ok());
  EXPECT_FALSE(busy->has_value());
  auto missing = folder->lock_if_free("none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);

  held.reset();  // its holder ends: the lock goes with the file
  auto freed = folder->lock_if_free("journal");
  ASSERT_TRUE(freed.ok());
  ASSERT_TRUE(freed->has_value());
  LockedFile& file = **freed;
  EXPECT_EQ(*file.read_all(), "first\nsecond\n");
  ASSERT_TRUE(file.replace_content("kept\n").ok());
  EXPECT_EQ(*file.read_all(), "kept\n");
  EXPECT_EQ(tree.read("state/kovabackup/journal"), "kept\n");

  // Another file put at the name since is not the locked one: it stays.
  // (Windows replaces no file that is open, so the swap is made on POSIX.)
#ifndef _WIN32
  tree.file("state/kovabackup/other", "someone else's");
  std::filesystem::rename(tree.path("state/kovabackup/other"), tree.path("state/kovabackup/journal"));
  auto refused = folder->remove_locked("journal", file);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(tree.read("state/kovabackup/journal"), "someone else's");
#endif

  // The locked file at its own name is removed.
  {
    auto own = folder->create_locked("own");
    ASSERT_TRUE(own.ok());
    ASSERT_TRUE(folder->remove_locked("own", *own).ok());
#ifndef _WIN32
    EXPECT_FALSE(tree.exists("state/kovabackup/own"));
#endif
  }
  // Where a deletion waits for the last handle (Windows without POSIX
  // semantics, Wine), the name goes with the locked file.
  EXPECT_FALSE(tree.exists("state/kovabackup/own"));
}

}  // namespace
}  // namespace kova::platform
