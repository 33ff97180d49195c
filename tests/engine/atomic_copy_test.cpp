#include "engine/atomic_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/executor.h"
#include "engine/planner.h"
#include "platform/file_stat.h"
#include "platform/files.h"
#include "platform/files_extra.h"
#include "platform/paths.h"
#include "support/killed_child.h"
#include "support/state_folder.h"
#include "support/temp_tree.h"
#include "support/test_files.h"

namespace kova::sync_engine {
namespace {

namespace fs = std::filesystem;
using kova::testing::kWindows;
using kova::testing::pattern_bytes;
using kova::testing::TempTree;

constexpr const char* kProgram = "engine_atomic_copy_test";

// Windows attribute bits, as FileStat::permissions carries them there.
constexpr std::uint32_t kReadOnlyAttribute = 0x1;
constexpr std::uint32_t kHiddenAttribute = 0x2;
constexpr std::uint32_t kArchiveAttribute = 0x20;

std::vector<std::string> temp_leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = kova::testing::utf8_of(entry.path().filename());
    if (name.rfind(kTempFilePrefix, 0) == 0) names.push_back(name);
  }
  return names;
}

std::uint64_t temp_number(const std::string& temp_path) {
  return std::stoull(temp_path.substr(temp_path.rfind('_') + 1));
}

std::string own_temp_prefix() {
  return ".kova_tmp_" + std::to_string(kova::testing::current_process_id()) + "_";
}

// A time as the platform keeps it: cut to its step.
platform::Timestamp kept(std::int64_t seconds, std::uint32_t nanoseconds) {
  const auto step = static_cast<std::uint32_t>(kova::testing::file_time_step_nanoseconds());
  return platform::Timestamp{seconds, nanoseconds - nanoseconds % step};
}

TEST(AtomicCopy, CopiesBytesPermissionsAndModificationTime) {
  TempTree tree;
  const std::string content = pattern_bytes(100000);
  tree.file("src/a.bin", content);
  // Mode bits on POSIX; the attribute word on Windows.
  const std::uint32_t word = kWindows ? kHiddenAttribute | kArchiveAttribute : 0640;
  kova::testing::set_permission_word(tree.path("src/a.bin"), word);
  tree.set_mtime("src/a.bin", 1600000000, 123456789);
  tree.dir("dst");
  std::atomic<bool> cancel{false};

  const auto copied = copy_file_atomic(tree.text("src/a.bin"), tree.text("dst/a.bin"), cancel);
  ASSERT_TRUE(copied.ok()) << copied.error().message();
  EXPECT_EQ(*copied, content.size());
  EXPECT_EQ(tree.read("dst/a.bin"), content);
  const auto stat = platform::stat_path(tree.text("dst/a.bin"), false);
  ASSERT_TRUE(stat.ok());
  EXPECT_EQ(stat->permissions, word);
  // The copy carries the source's time, so the pair compares as settled.
  EXPECT_EQ(stat->mtime, kept(1600000000, 123456789));
  EXPECT_TRUE(temp_leftovers(tree.path("dst")).empty());
}

// A read-only source gives a read-only copy, and a read-only target is
// replaced all the same (POSIX renames over it; Windows takes the attribute
// off the old file just for the rename, and gives the new one its attribute
// only once its bytes are flushed).
TEST(AtomicCopy, ReplacesAReadOnlyTargetAndKeepsReadOnlyBits) {
  TempTree tree;
  tree.file("src/a.txt", "new content");
  const std::uint32_t word = kWindows ? kReadOnlyAttribute | kArchiveAttribute : 0444;
  kova::testing::set_permission_word(tree.path("src/a.txt"), word);
  tree.file("dst/a.txt", "old content that is longer");
  kova::testing::set_read_only(tree.path("dst/a.txt"), true);
  std::atomic<bool> cancel{false};

  const auto copied = copy_file_atomic(tree.text("src/a.txt"), tree.text("dst/a.txt"), cancel);
  ASSERT_TRUE(copied.ok()) << copied.error().message();
  EXPECT_EQ(tree.read("dst/a.txt"), "new content");
  EXPECT_EQ(platform::stat_path(tree.text("dst/a.txt"), false)->permissions, word);
  EXPECT_TRUE(temp_leftovers(tree.path("dst")).empty());
}

TEST(AtomicCopy, MovesWholeBlocksOf64KiB) {
  const struct {
    std::size_t size;
    std::vector<std::uint64_t> after_each_block;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {65536, {65536}},
      {65537, {65536, 65537}},
      {200000, {65536, 131072, 196608, 200000}},
  };
  for (const auto& c : cases) {
    TempTree tree;
    tree.file("src.bin", pattern_bytes(c.size));
    std::atomic<bool> cancel{false};
    std::vector<std::uint64_t> seen;
    const auto copied = copy_file_atomic(tree.text("src.bin"), tree.text("dst.bin"), cancel,
                                         [&](std::uint64_t total) { seen.push_back(total); });
    ASSERT_TRUE(copied.ok()) << c.size;
    EXPECT_EQ(*copied, c.size);
    EXPECT_EQ(seen, c.after_each_block) << c.size;
    EXPECT_EQ(tree.read("dst.bin"), pattern_bytes(c.size));
  }
}

TEST(AtomicCopy, TempNameIsBesideTheTargetWithProcessIdAndNextCounterValue) {
  TempTree tree;
  tree.file("src.bin", pattern_bytes(70000));
  tree.dir("dst");
  std::atomic<bool> cancel{false};
  const std::string target = tree.text("dst/out.bin");
  const std::uint64_t before = temp_number(next_temp_path(target));

  std::vector<std::string> during;
  const auto copied = copy_file_atomic(tree.text("src.bin"), target, cancel, [&](std::uint64_t) {
    if (during.empty()) during = temp_leftovers(tree.path("dst"));
  });
  ASSERT_TRUE(copied.ok());
  ASSERT_EQ(during.size(), 1U);
  EXPECT_EQ(during[0], own_temp_prefix() + std::to_string(before + 1));
  EXPECT_EQ(temp_number(next_temp_path(target)), before + 2);
}

TEST(AtomicCopy, TempPathOfABareNameIsInTheCurrentFolder) {
  const std::string path = next_temp_path("file.txt");
  EXPECT_EQ(path.rfind(kova::testing::native("./") + own_temp_prefix(), 0), 0U) << path;
}

// Run in a fresh process (the test program started again with an environment
// variable), where no copy has consumed a counter value yet.
TEST(AtomicCopyFreshProcess, CounterStartsAtOne) {
  if (!kova::testing::environment("KOVA_FRESH_COUNTER_CHECK"))
    GTEST_SKIP() << "checked by CounterStartsAtOneInANewProcess";
  const std::string target = kova::testing::absolute("x/y");
  EXPECT_EQ(next_temp_path(target),
            kova::testing::joined(kova::testing::absolute("x"), own_temp_prefix() + "1"));
}

TEST(AtomicCopy, CounterStartsAtOneInANewProcess) {
  const kova::testing::ScopedEnvironment fresh("KOVA_FRESH_COUNTER_CHECK", "1");
  kova::testing::ChildProcess child(
      {kova::testing::utf8_of(kova::testing::program_folder() /
                              kova::testing::path_from_utf8(kova::testing::executable_name(kProgram))),
       "--gtest_filter=AtomicCopyFreshProcess.CounterStartsAtOne"});
  child.close_input();
  const std::string output = child.read_rest();
  EXPECT_EQ(child.wait_exit(), 0) << output;
  EXPECT_NE(output.find("[       OK ] AtomicCopyFreshProcess.CounterStartsAtOne"), std::string::npos)
      << output;
}

// A file that already has the next temporary name (a user's, or a leftover
// of an earlier process with this id) is never replaced or removed: the
// copy takes the name after it.
TEST(AtomicCopy, NeverReplacesAFileThatHasItsTemporaryName) {
  TempTree tree;
  tree.file("src.txt", "fresh");
  tree.dir("dst");
  const std::string target = tree.text("dst/a.txt");
  const std::string upcoming = own_temp_prefix() + std::to_string(temp_number(next_temp_path(target)) + 1);
  tree.file("dst/" + upcoming, "a user's file");
  std::atomic<bool> cancel{false};
  const auto copied = copy_file_atomic(tree.text("src.txt"), target, cancel);
  ASSERT_TRUE(copied.ok()) << copied.error().message();
  EXPECT_EQ(tree.read("dst/a.txt"), "fresh");
  EXPECT_EQ(tree.read("dst/" + upcoming), "a user's file");
  EXPECT_EQ(temp_leftovers(tree.path("dst")), (std::vector<std::string>{upcoming}));
}

TEST(AtomicCopy, CancelBeforeTheFirstBlockLeavesTargetAndNoTempFile) {
  TempTree tree;
  tree.file("src.txt", "new");
  tree.file("dst/a.txt", "old");
  std::atomic<bool> cancel{true};
  const auto copied = copy_file_atomic(tree.text("src.txt"), tree.text("dst/a.txt"), cancel);
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().kind(), CopyErrorKind::Interrupted);
  EXPECT_EQ(copied.error().message(), "Copy cancelled");
  EXPECT_FALSE(copied.error().is_disk_full());
  EXPECT_EQ(tree.read("dst/a.txt"), "old");
  EXPECT_TRUE(temp_leftovers(tree.path("dst")).empty());
}

TEST(AtomicCopy, CancelIsSeenBeforeTheNextBlock) {
  TempTree tree;
  tree.file("src.bin", pattern_bytes(3 * 65536));
  tree.file("dst/a.bin", "old");
  std::atomic<bool> cancel{false};
  int blocks = 0;
  const auto copied =
      copy_file_atomic(tree.text("src.bin"), tree.text("dst/a.bin"), cancel, [&](std::uint64_t) {
        ++blocks;
        cancel = true;
      });
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(copied.error().message(), "Copy cancelled");
  EXPECT_EQ(tree.read("dst/a.bin"), "old");
  EXPECT_TRUE(temp_leftovers(tree.path("dst")).empty());
}

TEST(AtomicCopy, FailuresLeaveTheTargetUntouchedAndCarryTheSystemError) {
  TempTree tree;
  tree.file("src.txt", "new");
  tree.file("read-only.txt", "new");
  kova::testing::set_read_only(tree.path("read-only.txt"), true);
  tree.file("dst/a.txt", "old");
  const auto windows_text = [](int code) { return platform::OsError{code}.message(); };
  const struct {
    std::string source;
    std::string target;
    CopyErrorKind kind;
    std::string message;  // the system's text
  } cases[] = {
      {tree.text("missing.txt"), tree.text("dst/a.txt"), CopyErrorKind::NotFound,
       kWindows ? windows_text(2) : "No such file or directory (os error 2)"},
      {tree.text("src.txt"), tree.text("no-folder/a.txt"), CopyErrorKind::NotFound,
       kWindows ? windows_text(2) : "No such file or directory (os error 2)"},
      // Renaming a file over a folder fails after the bytes were written.
      {tree.text("src.txt"), tree.text("dst"), CopyErrorKind::Other,
       kWindows ? platform::OsError::of(platform::ErrorKind::IsAFolder).message()
                : "Is a directory (os error 21)"},
      // The same once the temporary file is read-only: it goes all the same.
      {tree.text("read-only.txt"), tree.text("dst"), CopyErrorKind::Other,
       kWindows ? platform::OsError::of(platform::ErrorKind::IsAFolder).message()
                : "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    std::atomic<bool> cancel{false};
    const auto copied = copy_file_atomic(c.source, c.target, cancel);
    ASSERT_FALSE(copied.ok()) << c.source << " -> " << c.target;
    EXPECT_EQ(copied.error().kind(), c.kind) << c.target;
    EXPECT_EQ(copied.error().message(), c.message) << c.target;
    EXPECT_EQ(tree.read("dst/a.txt"), "old");
    EXPECT_TRUE(temp_leftovers(tree.path("dst")).empty());
    EXPECT_TRUE(temp_leftovers(tree.root()).empty());
  }
}

// A source that another program holds open without sharing cannot be read:
// the copy fails with the system's sharing violation and the target stays.
// (POSIX has no such refusal; there the copy goes ahead.)
TEST(AtomicCopy, SourceHeldOpenWithoutSharing) {
  TempTree tree;
  tree.file("src.txt", "new");
  tree.file("dst/a.txt", "old");
  const kova::testing::HeldOpenFile held(tree.path("src.txt"));
  std::atomic<bool> cancel{false};
  const auto copied = copy_file_atomic(tree.text("src.txt"), tree.text("dst/a.txt"), cancel);
  if constexpr (kWindows) {
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().kind(), CopyErrorKind::Other);
    EXPECT_EQ(copied.error().message(), platform::OsError{32}.message());  // ERROR_SHARING_VIOLATION
    EXPECT_EQ(tree.read("dst/a.txt"), "old");
  } else {
    ASSERT_TRUE(copied.ok()) << copied.error().message();
    EXPECT_EQ(tree.read("dst/a.txt"), "new");
  }
  EXPECT_TRUE(temp_leftovers(tree.path("dst")).empty());
}

// Names that are not ASCII, and a path longer than the 260 UTF-16 units the
// old Windows calls stop at, go through a copy like any other.
TEST(AtomicCopy, NamesThatAreNotAsciiAndPathsBeyond260Units) {
  TempTree tree;
  std::string relative;
  for (int i = 0; i < 9; ++i) relative += "/" + std::string(30, static_cast<char>('a' + i));
  const std::string name =
      "\xC3\xBCn\xC3\xAF-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80.txt";  // "ünï-日本-😀.txt"
  const std::string source_folder =
      tree.str() + platform::native_separator() + "src" + kova::testing::native(relative);
  const std::string target_folder =
      tree.str() + platform::native_separator() + "dst" + kova::testing::native(relative);
  const std::string source = platform::join_path(source_folder, name);
  const std::string target = platform::join_path(target_folder, name);
  ASSERT_GT(kova::testing::path_from_utf8(target).native().size(), 260U);
  ASSERT_TRUE(platform::create_directories(source_folder).ok());
  ASSERT_TRUE(platform::create_directories(target_folder).ok());
  const std::string content = pattern_bytes(70000);
  ASSERT_TRUE(
      platform::write_file_atomically(source, platform::join_path(source_folder, "source.tmp"), content)
          .ok());
  ASSERT_TRUE(
      platform::write_file_atomically(target, platform::join_path(target_folder, "target.tmp"), "old").ok());

  std::atomic<bool> cancel{false};
  const auto copied = copy_file_atomic(source, target, cancel);
  ASSERT_TRUE(copied.ok()) << copied.error().message();
  EXPECT_EQ(*copied, content.size());
  auto input = platform::InputFile::open(target);
  ASSERT_TRUE(input.ok()) << input.error().message();
  std::string back(content.size() + 1, '\0');
  std::size_t got = 0;
  while (got < back.size()) {
    const auto read = input->read(back.data() + got, back.size() - got);
    ASSERT_TRUE(read.ok());
    if (*read == 0) break;
    got += *read;
  }
  back.resize(got);
  EXPECT_EQ(back, content);
  EXPECT_EQ(platform::stat_path(target, false)->mtime, platform::stat_path(source, false)->mtime);
  EXPECT_EQ(platform::final_component(target), name);
}

// A process killed in the middle of a copy: the target keeps its old content,
// and the temporary file it leaves is never taken for user data.
TEST(AtomicCopyCrashChild, CopiesUntilKilled) {
  if (!kova::testing::is_child_part("AtomicCopyCrashChild.CopiesUntilKilled")) {
    GTEST_SKIP() << "the child of KilledMidCopyLeavesTheOldTargetAndAnIgnoredTempFile";
  }
  std::atomic<bool> cancel{false};
  (void)copy_file_atomic(*kova::testing::environment("KOVA_COPY_SOURCE"),
                         *kova::testing::environment("KOVA_COPY_TARGET"), cancel, [&](std::uint64_t copied) {
                           if (copied == 2 * kCopyBlockSize) kova::testing::stop_here();
                         });
  FAIL() << "the copy ended before its second block";
}

TEST(AtomicCopyCrash, KilledMidCopyLeavesTheOldTargetAndAnIgnoredTempFile) {
  const kova::testing::ScopedStateFolder state;  // no other test's run sweeps the leftover first
  // Not ASCII: the journal notes the folder's path, and the sweep must find
  // it again from the note.
  const std::string destination = "d\xC3\xBCst";
  TempTree tree;
  const std::string content = pattern_bytes(4 * 1024 * 1024);
  tree.file("src/big.bin", content);
  tree.file(destination + "/big.bin", "old content");

  const auto child =
      kova::testing::kill_child_at(kProgram, "AtomicCopyCrashChild.CopiesUntilKilled",
                                   {{"KOVA_COPY_SOURCE", tree.text("src/big.bin")},
                                    {"KOVA_COPY_TARGET", tree.text(destination + "/big.bin")}});
  ASSERT_TRUE(child) << "the child never reached its second block";

  EXPECT_EQ(tree.read(destination + "/big.bin"), "old content");
  const auto leftovers = temp_leftovers(tree.path(destination));
  ASSERT_EQ(leftovers.size(), 1U);
  EXPECT_EQ(leftovers[0].rfind(".kova_tmp_" + std::to_string(*child) + "_", 0), 0U) << leftovers[0];
  EXPECT_EQ(fs::file_size(tree.path(destination + "/" + leftovers[0])), 2 * kCopyBlockSize);

  for (const auto mode : {models::SyncMode::ExactMirror, models::SyncMode::TwoWaySync}) {
    const auto plan = generate_preview_with_exclusions(tree.text("src"), tree.text(destination), mode,
                                                       models::MissingFilePolicy::DeleteFromSource, {});
    for (const auto& item : plan.items) {
      EXPECT_EQ(item.relative_path.find(".kova_tmp_"), std::string::npos) << item.relative_path;
    }
    ASSERT_EQ(plan.items.size(), 1U);
    EXPECT_EQ(plan.items[0].relative_path, "big.bin");
  }

  // The next run replaces the target and removes the leftover, which the
  // killed process noted as its own.
  const auto plan = generate_preview_with_exclusions(tree.text("src"), tree.text(destination),
                                                     models::SyncMode::ExactMirror,
                                                     models::MissingFilePolicy::RestoreToDestination, {});
  const auto summary = execute_sync_advanced(plan, std::make_shared<std::atomic<bool>>(false),
                                             std::make_shared<std::atomic<bool>>(false), {}, {});
  EXPECT_TRUE(summary.success);
  EXPECT_EQ(tree.read(destination + "/big.bin"), content);
  EXPECT_TRUE(temp_leftovers(tree.path(destination)).empty());
}

TEST(AtomicCopy, ParentOfAPathText) {
  const struct {
    std::string path;
    std::optional<std::string> parent;
  } cases[] = {
      {"/a/b.txt", "/a"}, {"/a", "/"},         {"a", ""},          {"a/b/", "a"},
      {"//a", "/"},       {"/", std::nullopt}, {"", std::nullopt}, {"/a//b", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(parent_of(c.path), c.parent) << c.path;
}

// A drive's root keeps its separator: "C:" alone names the drive's current
// folder, so a file at the root of a drive would be written elsewhere.
TEST(AtomicCopy, ParentOfAPathOnADrive) {
  if constexpr (!kWindows) GTEST_SKIP() << "drives are Windows paths";
  const struct {
    std::string path;
    std::optional<std::string> parent;
  } cases[] = {
      {"C:\\a\\b.txt", "C:\\a"},
      {"C:\\a", "C:\\"},
      {"C:\\a\\", "C:\\"},
      {"C:\\", std::nullopt},
      {"\\\\?\\C:\\a", "\\\\?\\C:\\"},
      {"\\\\server\\share\\a.txt", "\\\\server\\share"},
  };
  for (const auto& c : cases) EXPECT_EQ(parent_of(c.path), c.parent) << c.path;
}

}  // namespace
}  // namespace kova::sync_engine
