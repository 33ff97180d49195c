// The atomic recipe and input files on both platforms; Windows attribute
// words and read-only entries are in tests/win32/file_layer_test.cpp.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <vector>

#include "platform/file_stat.h"
#include "platform/files.h"
#include "support/temp_tree.h"

namespace kova::platform {
namespace {

// Writes go to the temporary name, and only commit moves them onto the target by renaming.
TEST(AtomicFile, CommitReplacesTheTargetAndLeavesNoTemporaryFile) {
  testing::TempTree tree;
  tree.file("target", "old");
  {
    auto file = AtomicFile::create(tree.text(".tmp1"), tree.text("target"));
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->write("new content", 11).ok());
    // A modification time of 500 ns is a whole number of 100 ns steps, so it survives on Windows
    // too. Because it is set before the commit, it must still hold after the rename.
    ASSERT_TRUE(file->set_mtime({1'600'000'000, 500}).ok());
    // Nothing is visible at the target before the commit.
    EXPECT_EQ(tree.read("target"), "old");
    // The commit happens inside the scope, so destroying the file afterwards must leave the target
    // alone.
    ASSERT_TRUE(file->commit().ok());
  }
  EXPECT_EQ(tree.read("target"), "new content");
  EXPECT_FALSE(tree.exists(".tmp1"));
  auto st = stat_path(tree.text("target"), false);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->mtime, (Timestamp{1'600'000'000, 500}));
}

// Here the file is destroyed without a commit: its temporary file must be removed and the old
// target kept.
TEST(AtomicFile, AnUncommittedFileIsRemovedAndTheTargetUntouched) {
  testing::TempTree tree;
  tree.file("target", "old");
  {
    auto file = AtomicFile::create(tree.text(".tmp2"), tree.text("target"));
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->write("partial", 7).ok());
  }
  EXPECT_EQ(tree.read("target"), "old");
  EXPECT_FALSE(tree.exists(".tmp2"));
}

// Creating the file fails when the temporary name already exists. The existing content is neither
// truncated nor removed.
TEST(AtomicFile, TemporaryNameMustBeNew) {
  testing::TempTree tree;
  tree.file(".tmp3", "someone else's");
  auto file = AtomicFile::create(tree.text(".tmp3"), tree.text("target"));
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(tree.read(".tmp3"), "someone else's");
}

TEST(AtomicFile, FailedRenameRemovesTheTemporaryFile) {
  testing::TempTree tree;
  // Creating "target/inside" leaves a non-empty folder standing at the target name.
  tree.dir("target/inside");  // a non-empty folder cannot be replaced by a file
  auto file = AtomicFile::create(tree.text(".tmp4"), tree.text("target"));
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->write("x", 1).ok());
  // A failed rename must still remove the temporary file, and the folder must stay.
  EXPECT_FALSE(file->commit().ok());
  EXPECT_FALSE(tree.exists(".tmp4"));
  EXPECT_TRUE(tree.exists("target/inside"));
}

// Publishes a new file at target in the tree's folder without replacing.
IoStatus publish_new(const testing::TempTree& tree, const char* target) {
  auto folder = Directory::open(tree.str());
  auto file = AtomicFile::create_in(*folder, ".tmp6", target);
  EXPECT_TRUE(file.ok());
  EXPECT_TRUE(file->write("new", 3).ok());
  EXPECT_TRUE(file->flush().ok());
  return file->publish(false);
}

// Published without replacing, a file takes its name only while nothing
// stands there: a file, a folder or a link put there since stays, and the
// temporary file goes.
TEST(AtomicFile, PublishWithoutReplacingTakesOnlyAFreeName) {
  testing::TempTree tree;
  tree.file("taken", "the user's");
  tree.dir("folder");
  // A file and a folder at the name both make the publish fail with AlreadyExists.
  for (const char* taken : {"taken", "folder"}) {
    const auto published = publish_new(tree, taken);
    ASSERT_FALSE(published.ok()) << taken;
    EXPECT_EQ(published.error().kind(), ErrorKind::AlreadyExists) << taken;
    EXPECT_FALSE(tree.exists(".tmp6")) << taken;
  }
  EXPECT_EQ(tree.read("taken"), "the user's");
  EXPECT_TRUE(std::filesystem::is_directory(tree.path("folder")));
  // Publishing to a free name succeeds after the failures, which shows ".tmp6" was freed each
  // time.
  ASSERT_TRUE(publish_new(tree, "free").ok());
  EXPECT_EQ(tree.read("free"), "new");
  EXPECT_FALSE(tree.exists(".tmp6"));
}

TEST(AtomicFile, PublishWithoutReplacingLeavesALinkInTheWay) {
  testing::TempTree tree;
  // The link dangles, pointing at "nowhere", yet its name is still taken. Publishing must look at
  // the link itself, not at what it points to.
  if (!testing::make_symlink(tree.path("nowhere"), tree.path("link"))) {
    GTEST_SKIP() << "this system made no link (Wine's CreateSymbolicLinkW reports success and makes none)";
  }
  const auto published = publish_new(tree, "link");
  ASSERT_FALSE(published.ok());
  EXPECT_EQ(published.error().kind(), ErrorKind::AlreadyExists);
  EXPECT_FALSE(tree.exists(".tmp6"));
  // The link itself, not a file, must remain at the name.
  EXPECT_TRUE(testing::is_symlink(tree.path("link")));
}

TEST(AtomicFile, CopyFromMovesTheWholeInput) {
  testing::TempTree tree;
  // With chunks of 65536 bytes, the 200000 bytes move as 65536 three times (196608), then 3392,
  // then 0, which ends the loop.
  const std::string content(200'000, 'k');
  tree.file("source", content);
  auto input = InputFile::open(tree.text("source"));
  ASSERT_TRUE(input.ok());
  auto file = AtomicFile::create(tree.text(".tmp5"), tree.text("copy"));
  ASSERT_TRUE(file.ok());
  std::size_t total = 0;
  for (;;) {
    // copy_from returns the number of bytes moved; 0 means the input is exhausted.
    auto moved = file->copy_from(*input, 65'536);
    if (!moved.ok()) {
      // Only the copy-unsupported error skips the test; any other error fails it.
      ASSERT_TRUE(is_copy_unsupported(moved.error())) << moved.error().message();
      GTEST_SKIP() << "this file system cannot copy inside the kernel (Windows never does: the bytes go through "
                      "the caller)";
    }
    if (*moved == 0) break;
    total += *moved;
  }
  ASSERT_TRUE(file->commit().ok());
  EXPECT_EQ(total, content.size());
  EXPECT_EQ(tree.read("copy"), content);
}

TEST(InputFile, OpenRegularRefusesFifosAndFoldersWithoutBlocking) {
  testing::TempTree tree;
  tree.file("plain", "abc");
  tree.dir("folder");
  std::vector<const char*> refused_names = {"folder"};
#ifndef _WIN32
  ASSERT_EQ(::mkfifo(tree.path("pipe").c_str(), 0600), 0);  // no writer: a blocking open would hang
  refused_names.push_back("pipe");
#endif
  // open_regular accepts a plain file. Reading up to 8 bytes returns just the 3 that exist.
  auto plain = InputFile::open_regular(tree.text("plain"));
  ASSERT_TRUE(plain.ok());
  char buffer[8];
  auto got = plain->read(buffer, sizeof buffer);
  ASSERT_TRUE(got.ok());
  // The returned count bounds the string, because the buffer holds no terminating zero.
  EXPECT_EQ(std::string(buffer, *got), "abc");
  for (const char* name : refused_names) {
    auto refused = InputFile::open_regular(tree.text(name));
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_EQ(refused.error().kind(), ErrorKind::NotRegularFile) << name;
  }
  // A missing name is reported as not-found, not as NotRegularFile.
  EXPECT_TRUE(InputFile::open_regular(tree.text("missing")).error().is_not_found());
}

TEST(WriteFileAtomically, WritesTheWholeText) {
  testing::TempTree tree;
  // write_file_atomically takes the target first and the temporary name second, the same order as
  // AtomicFile::create.
  ASSERT_TRUE(write_file_atomically(tree.text("p.json"), tree.text("p.json.tmp"), "{}").ok());
  EXPECT_EQ(tree.read("p.json"), "{}");
  EXPECT_FALSE(tree.exists("p.json.tmp"));
}

}  // namespace
}  // namespace kova::platform
