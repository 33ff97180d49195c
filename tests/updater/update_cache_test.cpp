#include "updater/update_cache.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "update_test_support.h"

namespace kova::updater {
namespace {

using testing::ScopedTemporaryFolder;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(SanitizeChunkFileName, KeepsUnicodeLettersAndNumbers) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Ünïcödé-1.2.exe", "Ünïcödé-1.2.exe"},
      {"a b/c\\d:e.bin", "abcde.bin"},
      {"setup_x²½.exe", "setup_x²½.exe"},
      {"安装程序.exe", "安装程序.exe"},
      {"Straße", "Straße"},
      {"rock😀on+1!", "rockon1"},
      {"tab\there\n", "tabhere"},
      {" /:\\ ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_chunk_file_name(c.in), c.out) << c.in;
}

class UpdateCache : public ::testing::Test {
 protected:
  ScopedTemporaryFolder temp_;
};

TEST_F(UpdateCache, FolderIsMadeOnceAndNamedTheSameEachTime) {
  const auto first = get_update_cache_dir();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, temp_.cache());
  EXPECT_TRUE(std::filesystem::is_directory(temp_.cache()));
  const auto second = get_update_cache_dir();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, *first);
}

TEST_F(UpdateCache, FolderBlockedByAFileFails) {
  temp_.tree().file("tmp/KovaBackup_Updates", "in the way");
  const auto dir = get_update_cache_dir();
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), "Failed to create update cache directory: File exists (os error 17)");
  const auto saved = save_update_chunk("a.bin", bytes("x"), false);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), dir.error());
}

TEST_F(UpdateCache, ChunksStartAndExtendAFile) {
  const auto first = save_update_chunk("Setup 1.2.exe", bytes("one-"), false);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, temp_.cache() + "/Setup1.2.exe");
  ASSERT_TRUE(save_update_chunk("Setup 1.2.exe", bytes("two-"), true).ok());
  ASSERT_TRUE(save_update_chunk("Setup 1.2.exe", bytes("three"), true).ok());
  EXPECT_EQ(temp_.tree().read("tmp/KovaBackup_Updates/Setup1.2.exe"), "one-two-three");

  // Starting again replaces the content.
  ASSERT_TRUE(save_update_chunk("Setup 1.2.exe", bytes("fresh"), false).ok());
  EXPECT_EQ(temp_.tree().read("tmp/KovaBackup_Updates/Setup1.2.exe"), "fresh");
}

TEST_F(UpdateCache, AppendCreatesAndEmptyDataStillWrites) {
  ASSERT_TRUE(save_update_chunk("new.bin", bytes("abc"), true).ok());
  EXPECT_EQ(temp_.tree().read("tmp/KovaBackup_Updates/new.bin"), "abc");

  const auto emptied = save_update_chunk("new.bin", {}, false);
  ASSERT_TRUE(emptied.ok()) << emptied.error();
  EXPECT_TRUE(temp_.tree().exists("tmp/KovaBackup_Updates/new.bin"));
  EXPECT_EQ(temp_.tree().read("tmp/KovaBackup_Updates/new.bin"), "");

  ASSERT_TRUE(save_update_chunk("other.bin", {}, true).ok());
  EXPECT_TRUE(temp_.tree().exists("tmp/KovaBackup_Updates/other.bin"));
}

TEST_F(UpdateCache, WriteFullFileIsKept) {
  ASSERT_TRUE(save_update_chunk("Ünïcödé-1.2.exe", std::vector<std::uint8_t>{0, 255, 7}, false).ok());
  EXPECT_EQ(temp_.tree().read("tmp/KovaBackup_Updates/Ünïcödé-1.2.exe"), std::string("\0\xFF\x07", 3));
}

TEST_F(UpdateCache, UnusableNamesFail) {
  const auto blank = save_update_chunk(" /:\\ ", bytes("x"), false);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "Invalid update file name.");
  EXPECT_FALSE(std::filesystem::exists(temp_.cache()));

  // Names made of dots name the cache folder or its parent, never a file.
  const auto dot = save_update_chunk(".", bytes("x"), false);
  ASSERT_FALSE(dot.ok());
  EXPECT_EQ(dot.error(), "Failed to create update file: Is a directory (os error 21)");
  const auto dots = save_update_chunk("..", bytes("x"), true);
  ASSERT_FALSE(dots.ok());
  EXPECT_EQ(dots.error(), "Failed to open update file for append: Is a directory (os error 21)");
}

TEST(LaunchInstaller, MissingFileIsNamed) {
  ScopedTemporaryFolder temp;
  const std::string missing = temp.path() + "/KovaBackup_Updates/none.exe";
  const auto launched = launch_installer(missing);
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.error(), "Installer file not found at: " + missing);

  const auto windows_form = launch_installer("D:/Downloads/x.exe");
  ASSERT_FALSE(windows_form.ok());
  EXPECT_EQ(windows_form.error(), "Installer file not found at: D:/Downloads/x.exe");
}

TEST(LaunchInstaller, HandsTheFileToTheOpenerAsOneArgument) {
  ScopedTemporaryFolder temp;
  const std::string installer = temp.tree().file("tmp/KovaBackup_Updates/My Setup $(x).exe", "MZ").string();
  const std::string fifo = temp.tree().path("opener.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string opener = temp.tree().file("opener.sh", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" + fifo + "\"\n").string();
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  // The reader end is open before the launch so the opener never blocks on it.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ::setenv("KOVA_OPENER", opener.c_str(), 1);
  const auto launched = launch_installer(installer);
  ::unsetenv("KOVA_OPENER");
  ASSERT_TRUE(launched.ok()) << launched.error();

  // A writer that comes and goes shows as readable data, then as a hang-up.
  std::string received;
  for (;;) {
    pollfd ready{reader, POLLIN, 0};
    ASSERT_GT(::poll(&ready, 1, 20000), 0) << "the opener never wrote";
    char buffer[512];
    const ssize_t got = ::read(reader, buffer, sizeof buffer);
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(reader);
  EXPECT_EQ(received, "1|" + installer + "|");
}

}  // namespace
}  // namespace kova::updater
