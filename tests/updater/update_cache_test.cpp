#include "updater/update_cache.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/unprivileged.h"
#include "update_test_support.h"

namespace kova::updater {
namespace {

using testing::ScopedCacheHome;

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
  ScopedCacheHome temp_;
};

TEST_F(UpdateCache, FolderIsMadeOnceAndNamedTheSameEachTime) {
  const auto first = get_update_cache_dir();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, temp_.cache());
  struct stat made {};
  ASSERT_EQ(::lstat(temp_.cache().c_str(), &made), 0);
  EXPECT_TRUE(S_ISDIR(made.st_mode));
  EXPECT_EQ(made.st_mode & 07777, 0700u);
  const auto second = get_update_cache_dir();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, *first);
}

// The cache folder once was a fixed name in the shared temporary folder, where
// another user could make it first and plant links in it.
TEST(UpdateCachePath, LiesInTheUsersOwnCacheFolder) {
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto restore = [](const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  const auto old_cache = saved("XDG_CACHE_HOME");
  const auto old_home = saved("HOME");
  const struct {
    const char* cache_home;  // null: unset
    const char* expected;
  } rows[] = {
      {"/srv/u/cache", "/srv/u/cache/kovabackup/updates"},
      {nullptr, "/home/someone/.cache/kovabackup/updates"},
      {"", "/home/someone/.cache/kovabackup/updates"},
      {"relative/cache", "/home/someone/.cache/kovabackup/updates"},  // only absolute values count
  };
  ::setenv("HOME", "/home/someone", 1);
  for (const auto& row : rows) {
    if (row.cache_home) {
      ::setenv("XDG_CACHE_HOME", row.cache_home, 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
    EXPECT_EQ(update_cache_path(), row.expected) << (row.cache_home ? row.cache_home : "(unset)");
  }
  restore("XDG_CACHE_HOME", old_cache);
  restore("HOME", old_home);
}

TEST_F(UpdateCache, FolderThatOthersMayWriteToIsRefused) {
  const std::string folder = temp_.tree().dir("cache/kovabackup/updates").string();
  const std::string refused = "Update cache directory is writable by other users: " + folder;
  const struct {
    mode_t mode;
    bool taken;
  } rows[] = {
      {0700, true},  {0755, true},  {0750, true},  {0705, true},   {0770, false},
      {0720, false}, {0702, false}, {0777, false}, {01777, false},
  };
  for (const auto& row : rows) {
    ASSERT_EQ(::chmod(folder.c_str(), row.mode), 0);
    const auto dir = get_update_cache_dir();
    const auto saved = save_update_chunk("setup.exe", bytes("MZ"), false);
    if (row.taken) {
      EXPECT_TRUE(dir.ok()) << std::oct << row.mode << " " << dir.error();
      EXPECT_TRUE(saved.ok()) << std::oct << row.mode << " " << saved.error();
    } else {
      EXPECT_EQ(dir.error(), refused) << std::oct << row.mode;
      EXPECT_EQ(saved.error(), refused) << std::oct << row.mode;
    }
    (void)::unlink((folder + "/setup.exe").c_str());
  }
}

// Another user made the folder first (and left it open to everyone, so that
// anything written there could be swapped): the user is told, and nothing is
// written into it.
TEST_F(UpdateCache, FolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a folder that belongs to another user needs root";
  const std::string folder = temp_.tree().dir("cache/kovabackup/updates").string();
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  const std::string refused = "Update cache directory is not owned by the current user: " + folder;
  testing::run_unprivileged(temp_.tree(), [&] {
    const auto dir = get_update_cache_dir();
    const auto saved = save_update_chunk("setup.exe", bytes("MZ"), false);
    return !dir.ok() && dir.error() == refused && !saved.ok() && saved.error() == refused;
  });
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// A link is never followed: not at the folder's own name, not at a file's.
TEST_F(UpdateCache, LinksAreRefusedNotFollowed) {
  const std::string elsewhere = temp_.tree().dir("elsewhere").string();
  const std::string outside = temp_.tree().file("outside.txt", "keep me").string();
  const std::string loop = "Too many levels of symbolic links (os error 40)";

  temp_.tree().dir("cache/kovabackup");
  std::filesystem::create_directory_symlink(elsewhere, temp_.cache());
  EXPECT_EQ(get_update_cache_dir().error(), "Failed to create update cache directory: " + loop);
  EXPECT_EQ(save_update_chunk("setup.exe", bytes("MZ"), false).error(),
            "Failed to create update cache directory: " + loop);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

  std::filesystem::remove(temp_.cache());
  ASSERT_TRUE(get_update_cache_dir().ok());
  std::filesystem::create_symlink(outside, temp_.cache() + "/planted.exe");
  std::filesystem::create_symlink(temp_.tree().path("made-elsewhere.exe"), temp_.cache() + "/dangling.exe");
  EXPECT_EQ(save_update_chunk("planted.exe", bytes("MZ"), false).error(),
            "Failed to create update file: " + loop);
  EXPECT_EQ(save_update_chunk("planted.exe", bytes("MZ"), true).error(),
            "Failed to open update file for append: " + loop);
  EXPECT_EQ(save_update_chunk("dangling.exe", bytes("MZ"), true).error(),
            "Failed to open update file for append: " + loop);
  EXPECT_EQ(temp_.tree().read("outside.txt"), "keep me");
  EXPECT_FALSE(temp_.tree().exists("made-elsewhere.exe"));
}

TEST_F(UpdateCache, FolderBlockedByAFileFails) {
  temp_.tree().file("cache/kovabackup/updates", "in the way");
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
  EXPECT_EQ(temp_.tree().read(ScopedCacheHome::entry("Setup1.2.exe")), "one-two-three");

  // Starting again replaces the content.
  ASSERT_TRUE(save_update_chunk("Setup 1.2.exe", bytes("fresh"), false).ok());
  EXPECT_EQ(temp_.tree().read(ScopedCacheHome::entry("Setup1.2.exe")), "fresh");
}

TEST_F(UpdateCache, AppendCreatesAndEmptyDataStillWrites) {
  ASSERT_TRUE(save_update_chunk("new.bin", bytes("abc"), true).ok());
  EXPECT_EQ(temp_.tree().read(ScopedCacheHome::entry("new.bin")), "abc");

  const auto emptied = save_update_chunk("new.bin", {}, false);
  ASSERT_TRUE(emptied.ok()) << emptied.error();
  EXPECT_TRUE(temp_.tree().exists(ScopedCacheHome::entry("new.bin")));
  EXPECT_EQ(temp_.tree().read(ScopedCacheHome::entry("new.bin")), "");

  ASSERT_TRUE(save_update_chunk("other.bin", {}, true).ok());
  EXPECT_TRUE(temp_.tree().exists(ScopedCacheHome::entry("other.bin")));
}

TEST_F(UpdateCache, WriteFullFileIsKept) {
  ASSERT_TRUE(save_update_chunk("Ünïcödé-1.2.exe", std::vector<std::uint8_t>{0, 255, 7}, false).ok());
  EXPECT_EQ(temp_.tree().read(ScopedCacheHome::entry("Ünïcödé-1.2.exe")), std::string("\0\xFF\x07", 3));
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
  ScopedCacheHome temp;
  const std::string missing = temp.cache() + "/none.exe";
  const auto launched = launch_installer(missing);
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.error(), "Installer file not found at: " + missing);

  const auto windows_form = launch_installer("D:/Downloads/x.exe");
  ASSERT_FALSE(windows_form.ok());
  EXPECT_EQ(windows_form.error(), "Installer file not found at: D:/Downloads/x.exe");
}

TEST(LaunchInstaller, HandsTheFileToTheOpenerAsOneArgument) {
  ScopedCacheHome temp;
  const std::string installer = temp.tree().file(ScopedCacheHome::entry("My Setup $(x).exe"), "MZ").string();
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
