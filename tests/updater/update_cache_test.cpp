/*
 * Tests the updater's download cache and its installer launch, each fixture test running against
 * its own temporary cache home from ScopedCacheHome. The cache folder must be a real folder, owned
 * by the current user and not writable by others, and no link is followed at the folder or at a
 * file inside it. Saving a chunk checks the folder first, which is why each folder refusal is
 * expected word for word from both get_update_cache_dir and save_update_chunk. Chunk names are
 * sanitized before use, and a chunk either starts its file afresh or appends to it. Launching
 * checks that the installer exists and hands its native path to the opener.
 */
#include "updater/update_cache.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/system_error_text.h"
#include "update_test_support.h"
#ifndef _WIN32
#include "support/unprivileged.h"
#endif

namespace kova::updater {
namespace {

using platform::ErrorKind;
using testing::is_system_message;
using testing::ScopedCacheHome;
using testing::ScopedEnvironment;

// symlink_status does not follow links, so a dangling link counts as existing. The error_code
// overload keeps a missing path from throwing.
bool exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(testing::path_from_utf8(path), ignored));
}

// Turns text into the byte vector that save_update_chunk takes.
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
  // Letters and numbers of any script are kept, including ß, ² and ½, along with '.', '-' and '_'.
  // Spaces, separators, control characters, '+', '!' and emoji are dropped. A name made only of
  // dropped characters comes back empty.
  for (const auto& c : cases) EXPECT_EQ(sanitize_chunk_file_name(c.in), c.out) << c.in;
}

class UpdateCache : public ::testing::Test {
 protected:
  // Each test gets a fresh ScopedCacheHome, so the cache folder starts out absent.
  ScopedCacheHome temp_;
};

TEST_F(UpdateCache, FolderIsMadeOnceAndNamedTheSameEachTime) {
  const auto first = get_update_cache_dir();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, temp_.cache());
  EXPECT_TRUE(std::filesystem::is_directory(testing::path_from_utf8(temp_.cache())));
#ifndef _WIN32
  // Its DACL on Windows is the Windows file layer's test.
  struct stat made {};
  // lstat does not follow a link, so a link at the cache path would not pass as a folder.
  ASSERT_EQ(::lstat(temp_.cache().c_str(), &made), 0);
  EXPECT_TRUE(S_ISDIR(made.st_mode));
  // The mask keeps the setuid, setgid and sticky bits, so any of them set would also fail the
  // exact 0700.
  EXPECT_EQ(made.st_mode & 07777, 0700u);
#endif
  const auto second = get_update_cache_dir();
  ASSERT_TRUE(second.ok()) << second.error();
  // The second call finds the folder already made and returns the same path.
  EXPECT_EQ(*second, *first);
}

// On Linux the cache folder once was a fixed name in the shared temporary
// folder, where another user could make it first and plant links in it: it
// lies in the user's own cache folder. On Windows the temporary folder is the
// user's own, and the cache sits directly in it.
TEST(UpdateCachePath, LiesInTheUsersOwnFolder) {
  const struct {
    std::optional<std::string> first, second;  // XDG_CACHE_HOME and HOME; TMP and TEMP on Windows
    std::string expected;
  } rows[] = {
#ifdef _WIN32
      {"C:\\srv\\tmp", "C:\\other", "C:\\srv\\tmp\\KovaBackup_Updates"},
      {"C:\\srv\\tmp\\", std::nullopt, "C:\\srv\\tmp\\KovaBackup_Updates"},
      {std::nullopt, "D:\\t", "D:\\t\\KovaBackup_Updates"},
#else
      {"/srv/u/cache", "/home/someone", "/srv/u/cache/kovabackup/updates"},
      {std::nullopt, "/home/someone", "/home/someone/.cache/kovabackup/updates"},
      {"", "/home/someone", "/home/someone/.cache/kovabackup/updates"},
      {"relative/cache", "/home/someone",
       "/home/someone/.cache/kovabackup/updates"},  // only absolute values count
#endif
  };
  for (const auto& row : rows) {
    // A nullopt row value unsets the variable. Both variables are set for the row before the path
    // is asked for.
    const ScopedEnvironment first(testing::kWindows ? "TMP" : "XDG_CACHE_HOME", row.first);
    const ScopedEnvironment second(testing::kWindows ? "TEMP" : "HOME", row.second);
    // On Windows, TMP wins over TEMP, and a trailing backslash adds no second separator. On POSIX,
    // an unset, empty or relative XDG_CACHE_HOME falls back to HOME/.cache.
    EXPECT_EQ(update_cache_path(), row.expected) << row.first.value_or("(unset)");
  }
}

TEST_F(UpdateCache, FolderThatOthersMayWriteToIsRefused) {
  const auto folder = temp_.tree().dir(ScopedCacheHome::folder_entry());
  const std::string refused = "Update cache directory is writable by other users: " + temp_.cache();
  // The folder already exists here, so the refusal comes from judging it, not from making it.
  ASSERT_TRUE(testing::let_others_change(folder));
  EXPECT_EQ(get_update_cache_dir().error(), refused);
  EXPECT_EQ(save_update_chunk("setup.exe", bytes("MZ"), false).error(), refused);
  // Nothing is written into a refused folder.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

#ifndef _WIN32
// Which modes let others write, as POSIX tells it; Windows' DACLs are judged
// in the Windows file layer's tests.
TEST_F(UpdateCache, FolderModesThatLetOthersWriteAreRefused) {
  const std::string folder = temp_.tree().dir(ScopedCacheHome::folder_entry()).string();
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
#endif

// Another user made the folder first (and left it open to everyone, so that
// anything written there could be swapped): the user is told, and nothing is
// written into it.
TEST_F(UpdateCache, FolderOfAnotherUserIsRefused) {
#ifdef _WIN32
  GTEST_SKIP()
      << "no folder of another owner can be made here (Wine keeps every file as the one user it runs "
         "as, and Windows gives another owner only with the restore privilege); the judgement of owners "
         "is fed in as fake security descriptors in WindowsPrivateFolder.JudgedByOwnerAndWhoElseMayChangeIt";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "making a folder that belongs to another user needs root";
  const std::string folder = temp_.tree().dir(ScopedCacheHome::folder_entry()).string();
  // The folder is made by root and opened to everyone. The check inside run_unprivileged then sees
  // a folder it does not own. The lambda is true only when both calls give the ownership refusal.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  const std::string refused = "Update cache directory is not owned by the current user: " + folder;
  testing::run_unprivileged(temp_.tree(), [&] {
    const auto dir = get_update_cache_dir();
    const auto saved = save_update_chunk("setup.exe", bytes("MZ"), false);
    return !dir.ok() && dir.error() == refused && !saved.ok() && saved.error() == refused;
  });
  EXPECT_TRUE(std::filesystem::is_empty(folder));
#endif
}

// A link is never followed: not at the folder's own name, not at a file's.
TEST_F(UpdateCache, LinksAreRefusedNotFollowed) {
  const auto elsewhere = temp_.tree().dir("elsewhere");
  const auto outside = temp_.tree().file("outside.txt", "keep me");
  const auto cache = testing::path_from_utf8(temp_.cache());
  std::filesystem::create_directories(cache.parent_path());
  // The cache path itself becomes a folder link to elsewhere. Failing to make it is accepted only
  // on Windows, where making links can need privileges.
  if (!testing::make_symlink(elsewhere, cache, testing::LinkKind::Folder)) {
    ASSERT_TRUE(testing::kWindows) << "no link was made";
    GTEST_SKIP() << testing::why_no_link()
                 << "; a link's refusal by the private folder is fed in as fake attributes and reparse tags in "
                    "the Windows file layer's tests";
  }
  const std::string folder_failure = "Failed to create update cache directory: ";
  EXPECT_TRUE(is_system_message(get_update_cache_dir().error(), folder_failure, ErrorKind::LinkInTheWay));
  EXPECT_TRUE(is_system_message(save_update_chunk("setup.exe", bytes("MZ"), false).error(), folder_failure,
                                ErrorKind::LinkInTheWay));
  // The link was not followed, so nothing was made in its target.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

  // remove deletes the link, not its target. The next call then makes a real folder.
  std::filesystem::remove(cache);
  ASSERT_TRUE(get_update_cache_dir().ok());
  ASSERT_TRUE(testing::make_symlink(outside, testing::path_from_utf8(temp_.in_cache("planted.exe"))));
  // This link's target does not exist, so an append that followed it would create a file outside
  // the cache.
  ASSERT_TRUE(testing::make_symlink(temp_.tree().path("made-elsewhere.exe"),
                                    testing::path_from_utf8(temp_.in_cache("dangling.exe"))));
  EXPECT_TRUE(is_system_message(save_update_chunk("planted.exe", bytes("MZ"), false).error(),
                                "Failed to create update file: ", ErrorKind::LinkInTheWay));
  EXPECT_TRUE(is_system_message(save_update_chunk("planted.exe", bytes("MZ"), true).error(),
                                "Failed to open update file for append: ", ErrorKind::LinkInTheWay));
  EXPECT_TRUE(is_system_message(save_update_chunk("dangling.exe", bytes("MZ"), true).error(),
                                "Failed to open update file for append: ", ErrorKind::LinkInTheWay));
  EXPECT_EQ(temp_.tree().read("outside.txt"), "keep me");
  // The planted target keeps its content, and the dangling target was never created.
  EXPECT_FALSE(temp_.tree().exists("made-elsewhere.exe"));
}

TEST_F(UpdateCache, FolderBlockedByAFileFails) {
  temp_.tree().file(ScopedCacheHome::folder_entry(), "in the way");
  const auto dir = get_update_cache_dir();
  ASSERT_FALSE(dir.ok());
  EXPECT_TRUE(
      is_system_message(dir.error(), "Failed to create update cache directory: ", ErrorKind::AlreadyExists));
  const auto saved = save_update_chunk("a.bin", bytes("x"), false);
  ASSERT_FALSE(saved.ok());
  // The save fails at the folder step, with the same text.
  EXPECT_EQ(saved.error(), dir.error());
}

TEST_F(UpdateCache, ChunksStartAndExtendAFile) {
  const auto first = save_update_chunk("Setup 1.2.exe", bytes("one-"), false);
  ASSERT_TRUE(first.ok()) << first.error();
  // The space is dropped from the name. The result is the full path of the sanitized file in the
  // cache.
  EXPECT_EQ(*first, temp_.in_cache("Setup1.2.exe"));
  ASSERT_TRUE(save_update_chunk("Setup 1.2.exe", bytes("two-"), true).ok());
  ASSERT_TRUE(save_update_chunk("Setup 1.2.exe", bytes("three"), true).ok());
  EXPECT_EQ(temp_.tree().read(ScopedCacheHome::entry("Setup1.2.exe")), "one-two-three");

  // Starting again replaces the content.
  ASSERT_TRUE(save_update_chunk("Setup 1.2.exe", bytes("fresh"), false).ok());
  // append false truncates, so the earlier three chunks are gone.
  EXPECT_EQ(temp_.tree().read(ScopedCacheHome::entry("Setup1.2.exe")), "fresh");
}

// Appending to a missing file creates it. Empty data with append false still truncates the file to
// zero length and keeps it. An empty append creates an empty file.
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
  // The expected string is given its length, 3, because it starts with a NUL byte.
  EXPECT_EQ(temp_.tree().read(ScopedCacheHome::entry("Ünïcödé-1.2.exe")), std::string("\0\xFF\x07", 3));
}

TEST_F(UpdateCache, UnusableNamesFail) {
  const auto blank = save_update_chunk(" /:\\ ", bytes("x"), false);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "Invalid update file name.");
  // A name that sanitizes to nothing fails before the cache folder is even made.
  EXPECT_FALSE(exists(temp_.cache()));

  // Names made of dots name the cache folder or its parent, never a file:
  // POSIX finds a folder there, and the Windows layer takes no such name
  // below a folder (".." as one that would climb out of it).
  const auto dot = save_update_chunk(".", bytes("x"), false);
  ASSERT_FALSE(dot.ok());
  EXPECT_TRUE(is_system_message(dot.error(), "Failed to create update file: ",
                                testing::kWindows ? ErrorKind::InvalidArgument : ErrorKind::IsAFolder));
  const auto dots = save_update_chunk("..", bytes("x"), true);
  ASSERT_FALSE(dots.ok());
  EXPECT_TRUE(is_system_message(dots.error(), "Failed to open update file for append: ",
                                testing::kWindows ? ErrorKind::OutsideTree : ErrorKind::IsAFolder));
  // Neither dot name left anything in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(testing::path_from_utf8(temp_.cache())));
}

TEST(LaunchInstaller, MissingFileIsNamed) {
  ScopedCacheHome temp;
  const std::string missing = temp.in_cache("none.exe");
  const auto launched = launch_installer(missing);
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.error(), "Installer file not found at: " + missing);

  // '/' becomes the system's separator.
  const auto windows_form = launch_installer("D:/Downloads/x.exe");
  ASSERT_FALSE(windows_form.ok());
  // testing::native gives the form with the system's separator that the message is expected to
  // use.
  EXPECT_EQ(windows_form.error(), "Installer file not found at: " + testing::native("D:/Downloads/x.exe"));
}

TEST(LaunchInstaller, HandsTheFileToTheOpenerAsOneArgument) {
  ScopedCacheHome temp;
  const std::string installer =
      testing::utf8_of(temp.tree().file(ScopedCacheHome::entry("My Setup $(x).exe"), "MZ"));
  const struct {
    std::string sent;
    std::string opened;
  } rows[] = {
      {installer, installer},
      // The page may send '/': the system's form is what is opened.
      {temp.tree().str() + "/" + ScopedCacheHome::entry("My Setup $(x).exe"), installer},
      // A folder passes the test of existence; the opener shows it.
      {temp.cache(), temp.cache()},
  };
  testing::RecordingOpener opener;
  for (const auto& row : rows) {
    opener.expect();
    const auto launched = launch_installer(row.sent);
    ASSERT_TRUE(launched.ok()) << row.sent << ": " << launched.error();
    // The opener must have received exactly one argument, the row's opened path in its native
    // form.
    EXPECT_EQ(opener.arguments(),
              std::optional<std::vector<std::string>>(std::vector<std::string>{row.opened}))
        << row.sent;
  }
}

}  // namespace
}  // namespace kova::updater
