// Work below an open folder: no link is followed on the way or at the end,
// ".." never climbs out, and both ways of resolving (one kernel call, or one
// name at a time) give the same answers. Windows opens names one at a time
// always; its own rules (named streams, read-only entries, long paths) are in
// tests/win32/file_layer_test.cpp.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_stat.h"
#include "platform/files.h"
#include "support/temp_tree.h"
#include "support/tree_digest.h"

namespace kova::platform {
namespace {

using kova::testing::TempTree;
using kova::testing::tree_digest;

// Why the link tests step aside where the system makes no link.
constexpr const char* kNoLinks =
    "this system made no link (Wine's CreateSymbolicLinkW reports success and makes none); link kinds are "
    "tested with fake entries in tests/win32/file_layer_test.cpp";

// Runs the test body once with each way of resolving names.
class Beneath : public ::testing::TestWithParam<bool> {
 protected:
  Beneath() {
    resolve_names_one_by_one_for_testing(GetParam());
    tree_.file("root/sub/deep/file.txt", "inside");
    tree_.file("root/plain.txt", "plain");
    tree_.file("outside/secret.txt", "secret");
    tree_.dir("outside/folder");
    links_ = testing::make_symlink(tree_.path("outside"), tree_.path("root/link"), testing::LinkKind::Folder) &&
             testing::make_symlink(tree_.path("outside/secret.txt"), tree_.path("root/sub/file-link"));
#ifndef _WIN32
    ::mkfifo(tree_.path("root/fifo").c_str(), 0644);
#endif
    auto opened = Directory::open(tree_.text("root"));
    EXPECT_TRUE(opened.ok());
    root_.emplace(std::move(*opened));
    outside_before_ = tree_digest(tree_.path("outside"));
  }
  void TearDown() override {
    resolve_names_one_by_one_for_testing(false);
    EXPECT_EQ(tree_digest(tree_.path("outside")), outside_before_) << "something outside the root changed";
  }

  // The error's kind, or nothing when the call succeeded.
  template <typename R>
  static std::optional<ErrorKind> kind_of(const R& result) {
    return result.ok() ? std::nullopt : std::optional<ErrorKind>(result.error().kind());
  }

  TempTree tree_;
  bool links_ = false;
  std::optional<Directory> root_;
  std::vector<std::string> outside_before_;
};

struct Row {
  const char* relative;
  std::optional<ErrorKind> error;  // nothing: succeeds
};

TEST_P(Beneath, OpeningFoldersFollowsNoLink) {
  const Row rows[] = {
      {"", {}},
      {"sub", {}},
      {"sub/deep", {}},
      {"./sub//deep/", {}},
      {"sub/..", ErrorKind::OutsideTree},
      {"sub/../../outside", ErrorKind::OutsideTree},
      {"plain.txt", ErrorKind::NotAFolder},
      {"plain.txt/x", ErrorKind::NotAFolder},
      {"missing", ErrorKind::NotFound},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(kind_of(root_->open_beneath(row.relative)), row.error) << row.relative;
  }
  const auto deep = root_->open_beneath("sub/deep");
  ASSERT_TRUE(deep.ok());
  EXPECT_EQ(deep->self().inode, stat_path(tree_.text("root/sub/deep"), false)->inode);
}

TEST_P(Beneath, MakingFoldersStopsAtALinkAndSaysWhatIsInTheWay) {
  const Row rows[] = {
      {"new/a/b", {}},
      {"sub/deep", {}},  // already there
      {"plain.txt/x", ErrorKind::NotAFolder},
      {"plain.txt", ErrorKind::AlreadyExists},
      {"new/../../escape", ErrorKind::OutsideTree},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(kind_of(root_->make_beneath(row.relative)), row.error) << row.relative;
  }
  EXPECT_TRUE(std::filesystem::is_directory(tree_.path("root/new/a/b")));
  EXPECT_FALSE(tree_.exists("escape"));
}

TEST_P(Beneath, OpeningFilesFollowsNoLinkAndNeverBlocks) {
  const Row rows[] = {
      {"sub/deep/file.txt", {}},
#ifndef _WIN32
      {"fifo", ErrorKind::NotRegularFile},  // refused on the opened file, without waiting for a writer
#endif
      {"sub", ErrorKind::NotRegularFile},
      {"missing.txt", ErrorKind::NotFound},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(kind_of(root_->open_regular_beneath(row.relative)), row.error) << row.relative;
  }
  auto sub = root_->open_beneath("sub");
  ASSERT_TRUE(sub.ok());
  auto file = sub->open_beneath("deep")->open_regular("file.txt");
  ASSERT_TRUE(file.ok());
  char buffer[16] = {};
  EXPECT_EQ(*file->read(buffer, sizeof buffer), 6U);
  EXPECT_EQ(std::string(buffer), "inside");
}

// A link on the way or at the end is the item's error, for folders, new
// folders and files alike.
TEST_P(Beneath, ALinkOnTheWayIsNeverFollowed) {
  if (!links_) GTEST_SKIP() << kNoLinks;
  for (const char* relative : {"link", "link/folder", "sub/file-link"}) {
    EXPECT_EQ(kind_of(root_->open_beneath(relative)), ErrorKind::LinkInTheWay) << relative;
  }
  for (const char* relative : {"link/made-outside", "sub/file-link/x"}) {
    EXPECT_EQ(kind_of(root_->make_beneath(relative)), ErrorKind::LinkInTheWay) << relative;
  }
  for (const char* relative : {"sub/file-link", "link/secret.txt"}) {
    EXPECT_EQ(kind_of(root_->open_regular_beneath(relative)), ErrorKind::LinkInTheWay) << relative;
  }
  auto sub = root_->open_beneath("sub");
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ(kind_of(sub->open_regular("file-link")), ErrorKind::LinkInTheWay);
}

TEST_P(Beneath, RenamesAndRemovalsActInTheirFolders) {
  {
    auto deep = root_->open_beneath("sub/deep");
    ASSERT_TRUE(deep.ok());
    ASSERT_TRUE(deep->rename("file.txt", *root_, "moved.txt").ok());
    EXPECT_EQ(tree_.read("root/moved.txt"), "inside");
    EXPECT_FALSE(tree_.exists("root/sub/deep/file.txt"));
    EXPECT_EQ(kind_of(deep->remove_directory("missing")), ErrorKind::NotFound);
  }
  auto sub = root_->open_beneath("sub");
  ASSERT_TRUE(sub.ok());
  ASSERT_TRUE(sub->remove_directory("deep").ok());
  EXPECT_FALSE(tree_.exists("root/sub/deep"));
  EXPECT_GE(root_->max_name_length(), 255U);
}

TEST_P(Beneath, EntryChangesActOnTheLinkItself) {
  if (!links_) GTEST_SKIP() << kNoLinks;
  auto sub = root_->open_beneath("sub");
  ASSERT_TRUE(sub.ok());
  // A file committed in the folder replaces a link at its name; the link's
  // target keeps its content.
  auto file = AtomicFile::create_in(*sub, ".tmp-new", "file-link");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->write("replaced", 8).ok());
  ASSERT_TRUE(file->commit().ok());
  EXPECT_EQ(stat_path(tree_.text("root/sub/file-link"), false)->kind, FileKind::Regular);
  EXPECT_EQ(tree_.read("root/sub/file-link"), "replaced");

  // A link is removed as a link, not what it leads to.
  ASSERT_TRUE(root_->remove_file("link").ok());
  EXPECT_FALSE(tree_.exists("root/link"));
}

INSTANTIATE_TEST_SUITE_P(KernelAndByName, Beneath, ::testing::Values(false, true),
                         [](const auto& param_info) { return param_info.param ? "OneNameAtATime" : "KernelResolution"; });

}  // namespace
}  // namespace kova::platform
