// Work below an open folder: no link is followed on the way or at the end,
// ".." never climbs out, and both ways of resolving (one kernel call, or one
// name at a time) give the same answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/file_stat.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/temp_tree.h"
#include "support/tree_digest.h"

namespace kova::platform {
namespace {

namespace fs = std::filesystem;
using kova::testing::TempTree;
using kova::testing::tree_digest;

// Runs the test body once with each way of resolving names.
class Beneath : public ::testing::TestWithParam<bool> {
 protected:
  Beneath() {
    resolve_names_one_by_one_for_testing(GetParam());
    tree_.file("root/sub/deep/file.txt", "inside");
    tree_.file("root/plain.txt", "plain");
    tree_.file("outside/secret.txt", "secret");
    tree_.dir("outside/folder");
    fs::create_directory_symlink(tree_.path("outside"), tree_.path("root/link"));
    fs::create_symlink(tree_.path("outside/secret.txt"), tree_.path("root/sub/file-link"));
    ::mkfifo(tree_.path("root/fifo").c_str(), 0644);
    auto opened = Directory::open(tree_.path("root").string());
    EXPECT_TRUE(opened.ok());
    root_.emplace(std::move(*opened));
    outside_before_ = tree_digest(tree_.path("outside"));
  }
  void TearDown() override {
    resolve_names_one_by_one_for_testing(false);
    EXPECT_EQ(tree_digest(tree_.path("outside")), outside_before_) << "something outside the root changed";
  }

  TempTree tree_;
  std::optional<Directory> root_;
  std::vector<std::string> outside_before_;
};

TEST_P(Beneath, OpeningFoldersFollowsNoLink) {
  const struct {
    const char* relative;
    int error;  // 0: opens
  } rows[] = {
      {"", 0},
      {"sub", 0},
      {"sub/deep", 0},
      {"./sub//deep/", 0},
      {"link", ELOOP},
      {"link/folder", ELOOP},
      {"sub/file-link", ELOOP},
      {"sub/..", EXDEV},
      {"sub/../../outside", EXDEV},
      {"plain.txt", ENOTDIR},
      {"plain.txt/x", ENOTDIR},
      {"missing", ENOENT},
  };
  for (const auto& row : rows) {
    const auto opened = root_->open_beneath(row.relative);
    EXPECT_EQ(opened.ok() ? 0 : opened.error().code, row.error) << row.relative;
  }
  const auto deep = root_->open_beneath("sub/deep");
  ASSERT_TRUE(deep.ok());
  EXPECT_EQ(deep->self().inode, stat_path(tree_.path("root/sub/deep").string(), false)->inode);
}

TEST_P(Beneath, MakingFoldersStopsAtALinkAndSaysWhatIsInTheWay) {
  const struct {
    const char* relative;
    int error;
  } rows[] = {
      {"new/a/b", 0},
      {"sub/deep", 0},  // already there
      {"link/made-outside", ELOOP},
      {"sub/file-link/x", ELOOP},
      {"plain.txt/x", ENOTDIR},
      {"plain.txt", EEXIST},
      {"new/../../escape", EXDEV},
  };
  for (const auto& row : rows) {
    const auto made = root_->make_beneath(row.relative);
    EXPECT_EQ(made.ok() ? 0 : made.error().code, row.error) << row.relative;
  }
  EXPECT_TRUE(fs::is_directory(tree_.path("root/new/a/b")));
  EXPECT_FALSE(fs::exists(tree_.path("escape")));
}

TEST_P(Beneath, OpeningFilesFollowsNoLinkAndNeverBlocks) {
  const struct {
    const char* relative;
    int error;
  } rows[] = {
      {"sub/deep/file.txt", 0},
      {"sub/file-link", ELOOP},
      {"link/secret.txt", ELOOP},
      {"fifo", EINVAL},  // refused on the opened file, without waiting for a writer
      {"sub", EINVAL},
      {"missing.txt", ENOENT},
  };
  for (const auto& row : rows) {
    auto opened = root_->open_regular_beneath(row.relative);
    EXPECT_EQ(opened.ok() ? 0 : opened.error().code, row.error) << row.relative;
  }
  auto sub = root_->open_beneath("sub");
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ(sub->open_regular("file-link").error().code, ELOOP);
  auto file = sub->open_beneath("deep")->open_regular("file.txt");
  ASSERT_TRUE(file.ok());
  char buffer[16] = {};
  EXPECT_EQ(*file->read(buffer, sizeof buffer), 6U);
  EXPECT_EQ(std::string(buffer), "inside");
}

TEST_P(Beneath, EntryChangesActOnTheLinkItself) {
  auto sub = root_->open_beneath("sub");
  ASSERT_TRUE(sub.ok());
  // A file committed in the folder replaces a link at its name; the link's
  // target keeps its content.
  auto file = AtomicFile::create_in(*sub, ".tmp-new", "file-link");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->write("replaced", 8).ok());
  ASSERT_TRUE(file->commit().ok());
  EXPECT_EQ(stat_path(tree_.path("root/sub/file-link").string(), false)->kind, FileKind::Regular);
  EXPECT_EQ(tree_.read("root/sub/file-link"), "replaced");

  // A link is removed as a link, and renaming moves the entry, not what a
  // link would lead to.
  ASSERT_TRUE(root_->remove_file("link").ok());
  EXPECT_FALSE(tree_.exists("root/link"));
  auto deep = root_->open_beneath("sub/deep");
  ASSERT_TRUE(deep->rename("file.txt", *root_, "moved.txt").ok());
  EXPECT_EQ(tree_.read("root/moved.txt"), "inside");
  EXPECT_EQ(deep->remove_directory("missing").error().code, ENOENT);
  ASSERT_TRUE(sub->remove_directory("deep").ok());
  EXPECT_GE(root_->max_name_length(), 255U);
}

INSTANTIATE_TEST_SUITE_P(KernelAndByName, Beneath, ::testing::Values(false, true),
                         [](const auto& param_info) { return param_info.param ? "OneNameAtATime" : "KernelResolution"; });

TEST(ProcessExists, ALiveProcessAndOneThatIsGone) {
  EXPECT_TRUE(process_exists(process_id()));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(process_exists(static_cast<std::uint32_t>(child)));
  EXPECT_FALSE(process_exists(0));
}

}  // namespace
}  // namespace kova::platform
