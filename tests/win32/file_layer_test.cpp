// The Windows file layer: listings that carry each entry's metadata, work
// below a folder's handle that never follows a link, the atomic recipe with
// attribute words, long paths, the private folder's DACL and the identity
// chain. What Wine cannot make (links of every kind, other users' folders)
// is fed in as fake data through the same functions the layer uses.
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/file_stat.h"
#include "platform/files.h"
#include "platform/files_extra.h"
#include "platform/folder_identity.h"
#include "platform/private_folder.h"
#include "platform/readable_file.h"
#include "platform/win32/file_handle.h"
#include "platform/win32/listing.h"
#include "platform/win32/security.h"
#include "platform/win32/wide_text.h"
#include "win32/temp_folder.h"

namespace kova::platform {
namespace {

// A source whose only carried metadata, on Windows, is its attribute word.
FileStat attribute_word(std::uint32_t word) {
  // Fields other than permissions keep their defaults. On Windows the permissions field holds the
  // attribute word, as the listing tests check.
  FileStat source;
  source.permissions = word;
  return source;
}

using testing::TempFolder;

// A missing path yields INVALID_FILE_ATTRIBUTES, which has every bit set.
DWORD attributes_of(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

// Drains the folder's listing into a map keyed by name. next() gives an error, an empty optional
// at the end, or one entry; an error fails the test and ends the listing early.
std::map<std::string, DirEntry> list(Directory& folder) {
  std::map<std::string, DirEntry> entries;
  for (;;) {
    auto next = folder.next();
    EXPECT_TRUE(next.ok());
    if (!next.ok() || !next->has_value()) break;
    entries[(*next)->name] = **next;
  }
  return entries;
}

TEST(WindowsListing, EntriesCarryTheMetadataAStatWouldGive) {
  TempFolder tree;
  tree.file("small.txt", "12345");
  tree.file("hidden.txt", "x");
  ASSERT_TRUE(::SetFileAttributesW(tree.wide("hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
  tree.folder("sub");
  tree.file("sub\\below.txt", "not listed from the top");
  tree.file("\xC3\xA9t\xC3\xA9.txt", "accented");

  auto folder = Directory::open(tree.path());
  ASSERT_TRUE(folder.ok()) << folder.error().message();
  const auto entries = list(*folder);
  // There are four entries: the three files and sub. below.txt lies one level down, and the dot
  // entries never appear.
  ASSERT_EQ(entries.size(), 4U);
  for (const auto& [name, entry] : entries) {
    ASSERT_TRUE(entry.stat.has_value()) << name;
    // Each listed entry is compared field by field with a separate stat of the same name, made
    // through the folder handle.
    const auto own = folder->stat(name, false);
    ASSERT_TRUE(own.ok()) << name << ": " << own.error().message();
    EXPECT_EQ(entry.kind, own->kind) << name;
    EXPECT_EQ(entry.stat->kind, own->kind) << name;
    EXPECT_EQ(entry.stat->size, own->size) << name;
    EXPECT_EQ(entry.stat->mtime, own->mtime) << name;
    EXPECT_EQ(entry.stat->device, own->device) << name;
    EXPECT_EQ(entry.stat->inode, own->inode) << name;
    EXPECT_EQ(entry.stat->permissions, own->permissions) << name;
    // The listed metadata is what Directory::stat(entry) answers with.
    EXPECT_EQ(folder->stat(entry)->inode, own->inode) << name;
  }
  EXPECT_EQ(entries.at("small.txt").stat->size, 5U);
  EXPECT_EQ(entries.at("sub").kind, FileKind::Directory);
  // permissions carries the attribute word, so the hidden bit set above shows up in it.
  EXPECT_NE(entries.at("hidden.txt").stat->permissions & FILE_ATTRIBUTE_HIDDEN, 0U);
  // The name given as UTF-8 bytes is listed under the same bytes.
  EXPECT_EQ(entries.count("\xC3\xA9t\xC3\xA9.txt"), 1U);
}

// One listed entry as the system writes it, for kinds Wine cannot make.
struct FakeEntry {
  // Room past the struct's one-character FileName lets a name follow it the way the system lays
  // records out. alignas(8) suits the struct's 64-bit fields.
  alignas(8) unsigned char bytes[sizeof(FILE_ID_BOTH_DIR_INFO) + 64]{};
  FILE_ID_BOTH_DIR_INFO& info() { return *reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(bytes); }
  FakeEntry(std::wstring_view name, DWORD attributes, DWORD ea_size_or_tag, std::int64_t write_time = 0) {
    info().FileAttributes = attributes;
    // EaSize doubles as the reparse tag when the reparse attribute is set; otherwise it sizes
    // extended attributes, as the last rows show.
    info().EaSize = ea_size_or_tag;
    // A fixed size and file id let each row check that both pass through to the stat.
    info().EndOfFile.QuadPart = 42;
    info().LastWriteTime.QuadPart = write_time;
    info().FileId.QuadPart = 7;
    // The length is in bytes and the name has no terminator, as in the system's own records.
    info().FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info().FileName, name.data(), name.size() * sizeof(wchar_t));
  }
};

TEST(WindowsListing, KindsFromTheAttributeWordAndTheReparseTag) {
  constexpr DWORD kSymlinkTag = 0xA000000C;     // IO_REPARSE_TAG_SYMLINK
  constexpr DWORD kMountPointTag = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT (a junction)
  constexpr DWORD kDedupTag = 0x80000013;       // IO_REPARSE_TAG_DEDUP: data kept elsewhere, no link
  constexpr DWORD kCloudTag = 0x9000001A;       // a cloud placeholder: no name surrogate either
  const struct {
    DWORD attributes;
    DWORD tag;
    FileKind kind;
  } rows[] = {
      {FILE_ATTRIBUTE_ARCHIVE, 0, FileKind::Regular},
      {FILE_ATTRIBUTE_DIRECTORY, 0, FileKind::Directory},
      {FILE_ATTRIBUTE_REPARSE_POINT, kSymlinkTag, FileKind::Symlink},
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, kSymlinkTag, FileKind::Symlink},
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, kMountPointTag, FileKind::Symlink},
      {FILE_ATTRIBUTE_REPARSE_POINT, kDedupTag, FileKind::Regular},
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, kCloudTag, FileKind::Directory},
      // Without the reparse attribute the field sizes extended attributes.
      {FILE_ATTRIBUTE_ARCHIVE, kSymlinkTag, FileKind::Regular},
      {FILE_ATTRIBUTE_DEVICE, 0, FileKind::Other},
  };
  for (const auto& row : rows) {
    FakeEntry fake(L"name", row.attributes, row.tag);
    // 99 is handed in as the device number and must come back unchanged in every entry.
    const auto entry = win32::entry_of(fake.info(), 99);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->kind, row.kind) << std::hex << row.attributes << " " << row.tag;
    // The attribute word passes through whole into permissions, whatever kind it yields.
    EXPECT_EQ(entry->stat->permissions, row.attributes);
    EXPECT_EQ(entry->stat->device, 99U);
    EXPECT_EQ(entry->stat->inode, 7U);
    // Folders report size zero even though EndOfFile says 42; every other kind keeps the 42.
    EXPECT_EQ(entry->stat->size, row.kind == FileKind::Directory ? 0U : 42U);
  }
  // The dot entries yield no entry at all, so listings never show them.
  FakeEntry dot(L".", FILE_ATTRIBUTE_DIRECTORY, 0);
  FakeEntry dots(L"..", FILE_ATTRIBUTE_DIRECTORY, 0);
  EXPECT_FALSE(win32::entry_of(dot.info(), 1).has_value());
  EXPECT_FALSE(win32::entry_of(dots.info(), 1).has_value());
  // A lone surrogate in a name comes back as WTF-8, so it reaches the system again unchanged.
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b'};
  FakeEntry odd(std::wstring_view(lone, 3), FILE_ATTRIBUTE_ARCHIVE, 0);
  EXPECT_EQ(win32::to_wide(win32::entry_of(odd.info(), 1)->name), std::wstring(lone, 3));
}

TEST(WindowsListing, TimesFromTicksSince1601) {
  // This is the tick count, in 100 ns units, that maps to Timestamp zero. The last row shows that
  // tick zero lies 11'644'473'600 seconds earlier.
  constexpr std::int64_t kEpoch = 116444736000000000;
  const struct {
    std::int64_t ticks;
    Timestamp time;
  } rows[] = {
      {kEpoch, {0, 0}},
      {kEpoch + 10'000'000LL * 1'000'000'000 + 1'234'567, {1'000'000'000, 123'456'700}},
      {kEpoch - 1, {-1, 999'999'900}},  // 100 ns before 1970
      {0, {-11'644'473'600, 0}},
  };
  // In the second row, 10'000'000 ticks a second times 1'000'000'000 seconds, plus 1'234'567
  // ticks, gives 1'000'000'000 s and 123'456'700 ns. Each row must convert both ways, so nothing
  // is lost at 100 ns steps.
  for (const auto& row : rows) {
    EXPECT_EQ(win32::from_file_time(row.ticks), row.time) << row.ticks;
    EXPECT_EQ(win32::to_file_time(row.time), row.ticks) << row.ticks;
  }
}

// ---- Below a folder

TEST(WindowsBeneath, RefusesClimbingOutAndNamedStreams) {
  TempFolder tree;
  tree.file("a\\file.txt", "inside");
  tree.file("outside.txt", "outside");
  auto root = Directory::open(tree / "a");
  ASSERT_TRUE(root.ok());
  // 'x\\..\\..\\outside.txt' is refused as OutsideTree although x does not exist, so climbing out
  // is judged on the path text. A colon marks a named stream and a drive-qualified path is
  // absolute; both are refused as invalid arguments.
  const struct {
    const char* relative;
    ErrorKind kind;
  } rows[] = {
      {"..", ErrorKind::OutsideTree},
      {"..\\outside.txt", ErrorKind::OutsideTree},
      {"x\\..\\..\\outside.txt", ErrorKind::OutsideTree},
      {"file.txt:stream", ErrorKind::InvalidArgument},
      {"C:\\Windows", ErrorKind::InvalidArgument},
  };
  // Each bad path is tried with all three beneath operations.
  for (const auto& row : rows) {
    auto file = root->open_regular_beneath(row.relative);
    ASSERT_FALSE(file.ok()) << row.relative;
    EXPECT_EQ(file.error().kind(), row.kind) << row.relative << ": " << file.error().message();
    auto folder = root->open_beneath(row.relative);
    ASSERT_FALSE(folder.ok()) << row.relative;
    EXPECT_EQ(folder.error().kind(), row.kind) << row.relative;
    // make_beneath must refuse each row too, though its error kind is not pinned here.
    EXPECT_FALSE(root->make_beneath(row.relative).ok()) << row.relative;
  }
  // Single-name calls refuse '..' in the same way.
  EXPECT_EQ(root->open_child("..").error().kind(), ErrorKind::OutsideTree);
  EXPECT_EQ(root->stat("..", false).error().kind(), ErrorKind::OutsideTree);
  // Both separators join names below the folder.
  EXPECT_TRUE(root->open_regular_beneath("file.txt").ok());
  // None of the refused calls touched the file outside the root.
  EXPECT_TRUE(tree.exists("outside.txt"));
}

TEST(WindowsBeneath, MakesOpensRenamesAndRemovesByHandle) {
  TempFolder tree;
  tree.file("top\\old.txt", "old");
  tree.file("top\\in-the-way", "a file");
  auto top = Directory::open(tree / "top");
  ASSERT_TRUE(top.ok());

  // Mixed separators make each missing level, x, y and z, in one call.
  auto made = top->make_beneath("x\\y/z");
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_NE(attributes_of(tree.wide("top\\x\\y\\z")) & FILE_ATTRIBUTE_DIRECTORY, 0U);
  EXPECT_TRUE(top->make_beneath("x\\y\\z").ok());  // there already
  // A file at the name is AlreadyExists, while a file on the way to a deeper name is NotAFolder.
  EXPECT_EQ(top->make_beneath("in-the-way").error().kind(), ErrorKind::AlreadyExists);
  EXPECT_EQ(top->make_beneath("in-the-way\\below").error().kind(), ErrorKind::NotAFolder);
  // A name that is missing is NotFound for open_beneath.
  EXPECT_EQ(top->open_beneath("missing").error().kind(), ErrorKind::NotFound);

  // A rename into another folder replaces a file there.
  tree.file("top\\x\\y\\z\\new.txt", "replaced");
  // rename takes the destination folder's handle, here made on x\\y\\z, and replaces the new.txt
  // already there.
  ASSERT_TRUE(top->rename("old.txt", *made, "new.txt").ok());
  EXPECT_EQ(tree.read("top\\x\\y\\z\\new.txt"), "old");
  EXPECT_FALSE(tree.exists("top\\old.txt"));

  // x still holds y, so it cannot be removed.
  EXPECT_EQ(top->remove_directory("x").error().kind(), ErrorKind::NotEmpty);
  EXPECT_EQ(top->remove_file("missing").error().kind(), ErrorKind::NotFound);
  // A read-only file is removed as POSIX removes a file whatever its mode.
  ASSERT_TRUE(::SetFileAttributesW(tree.wide("top\\in-the-way").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(top->remove_file("in-the-way").ok());
  EXPECT_FALSE(tree.exists("top\\in-the-way"));
  ASSERT_TRUE(made->remove_file("new.txt").ok());
  EXPECT_FALSE(tree.exists("top\\x\\y\\z\\new.txt"));
  // The classic disposition removes a folder once its last handle closes.
  made = top->open_beneath("x");
  ASSERT_TRUE(top->open_beneath("x\\y")->remove_directory("z").ok());
  EXPECT_FALSE(tree.exists("top\\x\\y\\z"));
}

TEST(WindowsBeneath, OnlyRegularFilesOpenAsFiles) {
  TempFolder tree;
  tree.folder("folder");
  tree.file("file.txt", "abc");
  auto root = Directory::open(tree.path());
  ASSERT_TRUE(root.ok());
  // A folder is NotRegularFile for each regular-file opener, and so is the NUL device.
  // open_readable_file reports a folder as IsAFolder instead.
  EXPECT_EQ(root->open_regular("folder").error().kind(), ErrorKind::NotRegularFile);
  EXPECT_EQ(root->open_regular_beneath("folder").error().kind(), ErrorKind::NotRegularFile);
  EXPECT_EQ(InputFile::open_regular(tree / "folder").error().kind(), ErrorKind::NotRegularFile);
  EXPECT_EQ(InputFile::open_regular("NUL").error().kind(), ErrorKind::NotRegularFile);
  EXPECT_EQ(open_readable_file(tree / "folder").error().kind(), ErrorKind::IsAFolder);
  auto file = root->open_regular("file.txt");
  ASSERT_TRUE(file.ok());
  char buffer[8];
  // Three bytes come back, then zero at the end of the file.
  EXPECT_EQ(file->read(buffer, sizeof buffer).value(), 3U);
  EXPECT_EQ(file->read(buffer, sizeof buffer).value(), 0U);
  EXPECT_EQ(file->stat()->size, 3U);
}

// Makes a link to a folder the way the system does; empty when the system
// reports success and makes nothing (Wine), which the caller must check.
bool make_folder_link(const std::wstring& link, const std::wstring& target) {
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  ::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged);
  // Success is read from the attributes, since the call's return cannot be relied on here.
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST(WindowsBeneath, ALinkOnTheWayIsTheItemsErrorAndNeverFollowed) {
  TempFolder tree;
  tree.file("elsewhere\\secret.txt", "not to be reached");
  tree.folder("root");
  // Without a real link the checks below would prove nothing, so the test is skipped.
  if (!make_folder_link(tree.wide("root\\link"), tree.wide("elsewhere"))) {
    GTEST_SKIP() << "this system made no link (Wine's CreateSymbolicLinkW reports success and makes none); "
                    "links are covered by WindowsListing.KindsFromTheAttributeWordAndTheReparseTag";
  }
  auto root = Directory::open(tree / "root");
  ASSERT_TRUE(root.ok());
  // Every route through the link, as a middle component or as the final name, fails as
  // LinkInTheWay; only open_child_following crosses it.
  EXPECT_EQ(root->open_regular_beneath("link\\secret.txt").error().kind(), ErrorKind::LinkInTheWay);
  EXPECT_EQ(root->open_beneath("link").error().kind(), ErrorKind::LinkInTheWay);
  EXPECT_EQ(root->make_beneath("link\\new").error().kind(), ErrorKind::LinkInTheWay);
  EXPECT_EQ(root->open_child("link").error().kind(), ErrorKind::LinkInTheWay);
  EXPECT_TRUE(root->open_child_following("link").ok());
  // stat and the listing both report the link itself, not its target folder.
  EXPECT_EQ(root->stat("link", false)->kind, FileKind::Symlink);
  EXPECT_EQ(list(*root).at("link").kind, FileKind::Symlink);
  // Removing the link removes the link only.
  ASSERT_TRUE(root->remove_file("link").ok());
  EXPECT_EQ(tree.read("elsewhere\\secret.txt"), "not to be reached");
}

TEST(WindowsBeneath, LongPaths) {
  TempFolder tree;
  std::string relative;
  // Twelve names of 30 letters joined by eleven backslashes make 371 characters, past the classic
  // 260-character limit even before the temp path is added.
  for (int i = 0; i < 12; ++i) relative += (i == 0 ? "" : "\\") + std::string(30, static_cast<char>('a' + i));
  ASSERT_GT(tree.path().size() + relative.size(), 300U);
  auto root = Directory::open(tree.path());
  ASSERT_TRUE(root.ok());
  auto deep = root->make_beneath(relative);
  ASSERT_TRUE(deep.ok()) << deep.error().message();
  auto file = AtomicFile::create_in(*deep, "f.tmp", "f.txt");
  ASSERT_TRUE(file.ok()) << file.error().message();
  ASSERT_TRUE(file->write("deep", 4).ok());
  ASSERT_TRUE(file->commit().ok());

  // The same file is then reached by full plain paths longer than the classic limit, through
  // stat_path, Directory::open and create_directories.
  const std::string long_path = tree.path() + "\\" + relative + "\\f.txt";
  const auto st = stat_path(long_path, false);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(st->size, 4U);
  EXPECT_TRUE(Directory::open(tree.path() + "\\" + relative).ok());
  EXPECT_TRUE(root->open_regular_beneath(relative + "\\f.txt").ok());
  ASSERT_TRUE(create_directories(tree.path() + "\\" + relative + "\\more\\and more").ok());
  EXPECT_EQ(stat_path(tree.path() + "\\" + relative + "\\more\\and more", true)->kind, FileKind::Directory);
}

// ---- The atomic recipe

TEST(WindowsAtomicFile, CarriesTimeAndAttributeWordAndTheReadOnlyFileAppearsWhole) {
  TempFolder tree;
  tree.file("target.txt", "old");
  auto root = Directory::open(tree.path());
  ASSERT_TRUE(root.ok());
  auto file = AtomicFile::create_in(*root, "target.txt.tmp", "target.txt");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->write("new content", 11).ok());
  // 123'456'700 ns is a whole number of 100 ns ticks, so the time can come back exactly.
  const Timestamp when{1'600'000'000, 123'456'700};
  ASSERT_TRUE(file->set_mtime(when).ok());
  // The word asks for read-only, hidden and directory; the directory bit must be dropped.
  ASSERT_TRUE(
      file->set_owner_and_permissions(attribute_word(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY))
          .ok());
  // Until the data are flushed the temporary file stays writable.
  EXPECT_EQ(attributes_of(tree.wide("target.txt.tmp")) & FILE_ATTRIBUTE_READONLY, 0U);
  ASSERT_TRUE(file->flush().ok());
  // After flush the target still holds its old content; only publish replaces it.
  EXPECT_EQ(tree.read("target.txt"), "old");
  ASSERT_TRUE(file->publish().ok());

  // Publishing renames the temporary file onto the target, so the temporary name is gone.
  EXPECT_EQ(tree.read("target.txt"), "new content");
  EXPECT_FALSE(tree.exists("target.txt.tmp"));
  const DWORD attributes = attributes_of(tree.wide("target.txt"));
  EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0U);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0U);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0U);  // a storage attribute is never carried
  EXPECT_EQ(stat_path(tree / "target.txt", false)->mtime, when);
}

TEST(WindowsAtomicFile, ReplacesAReadOnlyTarget) {
  TempFolder tree;
  tree.file("target.txt", "old");
  ASSERT_TRUE(::SetFileAttributesW(tree.wide("target.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  auto root = Directory::open(tree.path());
  // Both the handle-based and the path-based constructors must replace a read-only target and
  // leave the new file read-only.
  for (const bool by_path : {false, true}) {
    auto file = by_path ? AtomicFile::create(tree / "t.tmp", tree / "target.txt")
                        : AtomicFile::create_in(*root, "t.tmp", "target.txt");
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->write("new", 3).ok());
    ASSERT_TRUE(file->set_owner_and_permissions(attribute_word(FILE_ATTRIBUTE_READONLY)).ok());
    const auto committed = file->commit();
    ASSERT_TRUE(committed.ok()) << by_path << ": " << committed.error().message();
    EXPECT_EQ(tree.read("target.txt"), "new");
    EXPECT_NE(attributes_of(tree.wide("target.txt")) & FILE_ATTRIBUTE_READONLY, 0U);
  }
}

TEST(WindowsAtomicFile, DiscardRemovesTheTemporaryFileEvenWhenReadOnly) {
  TempFolder tree;
  auto root = Directory::open(tree.path());
  {
    auto file = AtomicFile::create_in(*root, "a.tmp", "a.txt");
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->set_owner_and_permissions(attribute_word(FILE_ATTRIBUTE_READONLY)).ok());
    ASSERT_TRUE(file->flush().ok());
    EXPECT_NE(attributes_of(tree.wide("a.tmp")) & FILE_ATTRIBUTE_READONLY, 0U);
    // An explicit discard here, and plain destruction without publish in the next block, must both
    // remove a read-only temporary file.
    file->discard();
  }
  {
    auto file = AtomicFile::create(tree / "b.tmp", tree / "b.txt");
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->set_owner_and_permissions(attribute_word(FILE_ATTRIBUTE_READONLY)).ok());
    ASSERT_TRUE(file->flush().ok());
  }  // neither published nor kept
  EXPECT_FALSE(tree.exists("a.tmp"));
  EXPECT_FALSE(tree.exists("b.tmp"));
  EXPECT_FALSE(tree.exists("a.txt"));
  EXPECT_FALSE(tree.exists("b.txt"));
}

TEST(WindowsAtomicFile, TheTemporaryNameIsMadeNew) {
  TempFolder tree;
  tree.file("taken.tmp", "someone's");
  auto root = Directory::open(tree.path());
  auto file = AtomicFile::create_in(*root, "taken.tmp", "x.txt");
  // An existing temporary name is refused rather than reused, and the file there is left
  // untouched. The path-based constructor behaves the same.
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().kind(), ErrorKind::AlreadyExists);
  EXPECT_EQ(tree.read("taken.tmp"), "someone's");
  EXPECT_EQ(AtomicFile::create(tree / "taken.tmp", tree / "x.txt").error().kind(), ErrorKind::AlreadyExists);
  // The target path comes first, then the temporary one.
  ASSERT_TRUE(write_file_atomically(tree / "w.txt", tree / "w.tmp", "whole").ok());
  EXPECT_EQ(tree.read("w.txt"), "whole");
}

TEST(WindowsAtomicFile, PublishWithoutReplacingTakesOnlyAFreeName) {
  TempFolder tree;
  tree.file("taken.txt", "the user's");
  auto root = Directory::open(tree.path());
  auto file = AtomicFile::create_in(*root, "a.tmp", "taken.txt");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->write("copy", 4).ok());
  // identity() is taken before publishing, so it names the temporary file as written.
  const auto before = file->identity();
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(before->kind, FileKind::Regular);
  ASSERT_TRUE(file->flush().ok());
  // With replace_existing false the user's file must not be overwritten, and the refused publish
  // still removes the temporary file.
  const auto refused = file->publish(/*replace_existing=*/false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ErrorKind::AlreadyExists);
  EXPECT_EQ(tree.read("taken.txt"), "the user's");
  EXPECT_FALSE(tree.exists("a.tmp"));

  auto free = AtomicFile::create_in(*root, "b.tmp", "free.txt");
  ASSERT_TRUE(free.ok());
  // The identity is taken before writing; the published file must still match it.
  const auto made = free->identity();
  ASSERT_TRUE(free->write("new", 3).ok());
  ASSERT_TRUE(free->flush().ok());
  ASSERT_TRUE(free->publish(false).ok());
  EXPECT_EQ(tree.read("free.txt"), "new");
  // The file at the name is the very file that was written.
  const auto there = root->identity("free.txt");
  ASSERT_TRUE(there.ok());
  // same_file_as shows that publishing moved that very file onto the name rather than copying it.
  EXPECT_TRUE(there->same_file_as(*made));
}

TEST(WindowsAtomicFile, SkippingAheadLeavesZerosAndTheLength) {
  TempFolder tree;
  auto root = Directory::open(tree.path());
  auto file = AtomicFile::create_in(*root, "s.tmp", "s.bin");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->write("ab", 2).ok());
  // Skipping from 2 to 6 leaves four zero bytes. Skipping to 10 at the end adds two more and sets
  // the length to 10, as the expected string shows.
  ASSERT_TRUE(file->skip_to(6).ok());
  ASSERT_TRUE(file->write("cd", 2).ok());
  ASSERT_TRUE(file->skip_to(10).ok());  // a file that ends in a hole keeps its length
  ASSERT_TRUE(file->commit().ok());
  EXPECT_EQ(tree.read("s.bin"), std::string("ab\0\0\0\0cd\0\0", 10));

  // Reads take every range as data; seek moves the read position.
  auto input = root->open_regular("s.bin");
  ASSERT_TRUE(input.ok());
  // Asked for data from offset 3, inside the hole, the range still starts at 3 and runs to at
  // least the end, since holes are reported as data.
  const auto range = input->next_data(3);
  ASSERT_TRUE(range.ok());
  EXPECT_EQ(range->start, 3U);
  EXPECT_GE(range->end, 10U);
  // seek moves the read position onto the bytes cd.
  ASSERT_TRUE(input->seek(6).ok());
  char buffer[2];
  ASSERT_EQ(input->read(buffer, 2).value(), 2U);
  EXPECT_EQ(std::string(buffer, 2), "cd");
}

TEST(WindowsFolders, PathOfAnOpenFolderAndIdentityOfAnEntry) {
  TempFolder tree;
  tree.file("a\\f.txt", "x");
  auto folder = Directory::open(tree / "a");
  ASSERT_TRUE(folder.ok());
  const auto path = folder->path();
  ASSERT_TRUE(path.ok()) << path.error().message();
  // The system's own spelling of the same folder: compared by what it opens.
  const auto reopened = stat_path(*path, true);
  ASSERT_TRUE(reopened.ok()) << *path;
  EXPECT_EQ(reopened->inode, folder->self().inode);
  EXPECT_EQ(path->rfind('\\'), path->size() - 2);  // ends in "\a"

  // An entry's identity agrees with its stat's inode, and a missing name is NotFound.
  const auto identity = folder->identity("f.txt");
  ASSERT_TRUE(identity.ok());
  EXPECT_EQ(identity->kind, FileKind::Regular);
  EXPECT_EQ(identity->inode, folder->stat("f.txt", false)->inode);
  EXPECT_EQ(folder->identity("missing").error().kind(), ErrorKind::NotFound);
}

TEST(WindowsPrivateFolder, LockedFilesAreHeldUntilClosedAndStayReadable) {
  TempFolder tree;
  auto folder = PrivateFolder::open(tree / "state");
  ASSERT_TRUE(folder.ok());
  // create_locked makes a new file and holds it locked through the returned object.
  auto held = folder->create_locked("journal-1");
  ASSERT_TRUE(held.ok()) << held.error().message();
  ASSERT_TRUE(held->append("one\n").ok());
  ASSERT_TRUE(held->append("two\n").ok());
  EXPECT_EQ(held->read_all().value(), "one\ntwo\n");
  // The lock marks the file without barring its content to others.
  EXPECT_EQ(tree.read("state\\journal-1"), "one\ntwo\n");
  // The name is taken, so a second create_locked fails even from the same folder object.
  EXPECT_EQ(folder->create_locked("journal-1").error().kind(), ErrorKind::AlreadyExists);

  auto other = PrivateFolder::open(tree / "state");
  ASSERT_TRUE(other.ok());
  // lock_if_free succeeds with an empty optional while another handle holds the lock, and names()
  // still lists the file.
  auto busy = other->lock_if_free("journal-1");
  ASSERT_TRUE(busy.ok()) << busy.error().message();
  EXPECT_FALSE(busy->has_value());
  EXPECT_EQ(other->names().value(), std::vector<std::string>{"journal-1"});

  // replace_content swaps the whole content through the held handle.
  ASSERT_TRUE(held->replace_content("three\n").ok());
  EXPECT_EQ(held->read_all().value(), "three\n");
  auto second = folder->create_locked("journal-2");
  ASSERT_TRUE(second.ok());
  *held = std::move(second.value());
  // The first file's lock went with its handle.
  auto freed = other->lock_if_free("journal-1");
  ASSERT_TRUE(freed.ok());
  ASSERT_TRUE(freed->has_value());
  // The freed lock reads the content replaced earlier.
  EXPECT_EQ((*freed)->read_all().value(), "three\n");
  // remove_locked needs the name of the file it holds. Given journal-2 with journal-1's lock, it
  // reports NotFound and leaves journal-2 in place.
  EXPECT_EQ(other->remove_locked("journal-2", **freed).error().kind(), ErrorKind::NotFound);
  ASSERT_TRUE(other->remove_locked("journal-1", **freed).ok());
  // The lock is dropped after removal; journal-2 is still held through held.
  freed->reset();
  EXPECT_FALSE(other->contains("journal-1"));
  EXPECT_TRUE(other->contains("journal-2"));
}

// ---- Folders of the file system

TEST(WindowsFolders, TypeNameLongestNameAndIdentityChain) {
  TempFolder tree;
  tree.folder("a\\b");
  auto folder = Directory::open(tree / "a\\b");
  ASSERT_TRUE(folder.ok());
  // The file system's type name must be non-empty, and its longest name at least 255.
  EXPECT_FALSE(folder->file_system_type().empty());
  EXPECT_GE(folder->max_name_length(), 255U);

  // The chain runs from the folder upward: b, a, the temp folder and so on, with the drive's root
  // last.
  const auto chain = identity_chain(tree / "a\\b");
  ASSERT_TRUE(chain.ok()) << chain.error().message();
  ASSERT_GE(chain->size(), 3U);
  // Each expected identity is the device and inode pair given by stat_path.
  const auto identity = [](const std::string& path) {
    const auto st = stat_path(path, true);
    return FileIdentity{st->device, st->inode};
  };
  EXPECT_EQ((*chain)[0], identity(tree / "a\\b"));
  EXPECT_EQ((*chain)[1], identity(tree / "a"));
  EXPECT_EQ((*chain)[2], identity(tree.path()));
  EXPECT_EQ(chain->back(), identity(tree.path().substr(0, 3)));  // the drive's root
  // A missing path has no chain.
  EXPECT_EQ(identity_chain(tree / "missing").error().kind(), ErrorKind::NotFound);
}

TEST(WindowsFolders, CreateDirectoriesMakesTheChainAndRefusesAFileInTheWay) {
  TempFolder tree;
  tree.file("file", "x");
  // Mixed separators make p, q and r. Repeating the call is fine, but a file at the path or on the
  // way to it makes it fail.
  ASSERT_TRUE(create_directories(tree / "p\\q/r").ok());
  EXPECT_TRUE(create_directories(tree / "p\\q\\r").ok());
  EXPECT_NE(attributes_of(tree.wide("p\\q\\r")) & FILE_ATTRIBUTE_DIRECTORY, 0U);
  EXPECT_FALSE(create_directories(tree / "file").ok());
  EXPECT_FALSE(create_directories(tree / "file\\below").ok());
  EXPECT_TRUE(create_directories(tree.path().substr(0, 3)).ok());  // a drive's root is there
}

// ---- The private folder

TEST(WindowsPrivateFolder, MadeWithAnOwnerOnlyDacl) {
  TempFolder tree;
  const std::string path = tree / "parent\\private";
  // Neither parent nor private exists yet; open makes the missing parent as well as the folder.
  auto folder = PrivateFolder::open(path);
  ASSERT_TRUE(folder.ok()) << folder.error().os.message();

  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR security = nullptr;
  // The owner and DACL are read back by path, apart from the folder's own handle.
  ASSERT_EQ(::GetNamedSecurityInfoW(tree.wide("parent\\private").c_str(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                    nullptr, &security),
            static_cast<DWORD>(ERROR_SUCCESS));
  const auto user = win32::process_user();
  ASSERT_TRUE(user.ok());
  ASSERT_NE(dacl, nullptr);
  // Only the user may do anything; Wine also shows the system itself
  // (SYSTEM), which Windows would not list in a protected DACL.
  bool user_has_full_control = false;
  // Every ACE must be access-allowed. The user's must hold all of FILE_ALL_ACCESS, and any other
  // must be SYSTEM.
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &ace));
    ASSERT_EQ(static_cast<ACE_HEADER*>(ace)->AceType, ACCESS_ALLOWED_ACE_TYPE);
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    // user->user holds the user's SID bytes, which EqualSid compares with the ACE's.
    if (::EqualSid(sid, const_cast<BYTE*>(user->user.data()))) {
      user_has_full_control = (static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
    } else {
      EXPECT_TRUE(::IsWellKnownSid(sid, WinLocalSystemSid)) << "ACE " << i;
    }
  }
  EXPECT_TRUE(user_has_full_control);
  // judge_folder must agree with the ACE walk above.
  EXPECT_EQ(win32::judge_folder(owner, dacl, *user), win32::FolderJudgement::Private);
  ::LocalFree(security);

  // Taken again as it stands; its files reached by name below its handle.
  auto again = PrivateFolder::open(path);
  ASSERT_TRUE(again.ok());
  {
    // Truncate writes abc, Append adds def, and a second Truncate leaves only x. rename and
    // remove_file then work by name inside the folder.
    auto out = again->open_file("setup.part", OpenMode::Truncate);
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE(out->write("abc", 3).ok());
    ASSERT_TRUE(out->sync().ok());
    ASSERT_TRUE(out->close().ok());
  }
  {
    auto out = again->open_file("setup.part", OpenMode::Append);
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE(out->write("def", 3).ok());
  }
  EXPECT_EQ(tree.read("parent\\private\\setup.part"), "abcdef");
  {
    auto out = again->open_file("setup.part", OpenMode::Truncate);
    ASSERT_TRUE(out->write("x", 1).ok());
  }
  EXPECT_EQ(tree.read("parent\\private\\setup.part"), "x");
  ASSERT_TRUE(again->rename("setup.part", "setup.exe").ok());
  EXPECT_TRUE(again->contains("setup.exe"));
  EXPECT_FALSE(again->contains("setup.part"));
  ASSERT_TRUE(again->remove_file("setup.exe").ok());
  EXPECT_FALSE(again->contains("setup.exe"));
  // '..' cannot be opened as a file name.
  EXPECT_FALSE(again->open_file("..", OpenMode::Truncate).ok());

  tree.file("a file", "x");
  // A file at the path fails as a System error whose OS kind is AlreadyExists.
  auto not_folder = PrivateFolder::open(tree / "a file");
  ASSERT_FALSE(not_folder.ok());
  EXPECT_EQ(not_folder.error().kind, PrivateFolderError::Kind::System);
  EXPECT_EQ(not_folder.error().os.kind(), ErrorKind::AlreadyExists);
}

// Security descriptors of other accounts, built here: Wine keeps every file
// as the one user it runs as.
class Sid {
 public:
  explicit Sid(WELL_KNOWN_SID_TYPE type) {
    // SECURITY_MAX_SID_SIZE fits any SID, so the buffer holds whichever well-known SID is asked
    // for.
    DWORD size = SECURITY_MAX_SID_SIZE;
    ::CreateWellKnownSid(type, nullptr, bytes_, &size);
  }
  PSID get() { return bytes_; }

 private:
  alignas(8) BYTE bytes_[SECURITY_MAX_SID_SIZE]{};
};

class Acl {
 public:
  // The 1024 bytes hold the ACL header and the few ACEs each check adds.
  Acl() { ::InitializeAcl(reinterpret_cast<PACL>(bytes_), sizeof bytes_, ACL_REVISION); }
  // allow and deny return the Acl itself, so one expression builds the list. The temporary lives
  // until the full expression ends, so get() stays valid through the judge_folder call.
  Acl& allow(PSID sid, ACCESS_MASK mask, DWORD flags = 0) {
    ::AddAccessAllowedAceEx(get(), ACL_REVISION, flags, mask, sid);
    return *this;
  }
  Acl& deny(PSID sid, ACCESS_MASK mask) {
    ::AddAccessDeniedAce(get(), ACL_REVISION, mask, sid);
    return *this;
  }
  PACL get() { return reinterpret_cast<PACL>(bytes_); }

 private:
  alignas(8) BYTE bytes_[1024]{};
};

TEST(WindowsPrivateFolder, JudgedByOwnerAndWhoElseMayChangeIt) {
  auto user = win32::process_user();
  ASSERT_TRUE(user.ok());
  PSID me = user->user.data();
  Sid everyone(WinWorldSid);
  Sid users(WinBuiltinUsersSid);
  Sid system(WinLocalSystemSid);
  Sid administrators(WinBuiltinAdministratorsSid);
  Sid guest(WinBuiltinGuestsSid);
  using J = win32::FolderJudgement;

  // The owner alone with every right is Private. So is adding SYSTEM and Administrators with full
  // rights, or everyone with read and execute only.
  EXPECT_EQ(win32::judge_folder(me, Acl().allow(me, GENERIC_ALL).get(), *user), J::Private);
  EXPECT_EQ(win32::judge_folder(me, Acl().allow(me, FILE_ALL_ACCESS).allow(system.get(), FILE_ALL_ACCESS)
                                        .allow(administrators.get(), FILE_ALL_ACCESS).get(), *user),
            J::Private);
  EXPECT_EQ(win32::judge_folder(me, Acl().allow(me, FILE_ALL_ACCESS).allow(everyone.get(), FILE_GENERIC_READ |
                                        FILE_GENERIC_EXECUTE).get(), *user),
            J::Private);
  // Rights on entries only (inherit-only) do not open the folder itself.
  EXPECT_EQ(win32::judge_folder(me, Acl().allow(me, FILE_ALL_ACCESS)
                                        .allow(users.get(), GENERIC_WRITE, OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE).get(),
                                *user),
            J::Private);
  // Letting other accounts add files, delete children or change the DACL, or having no DACL at
  // all, opens the folder to others.
  EXPECT_EQ(win32::judge_folder(me, Acl().allow(me, FILE_ALL_ACCESS).allow(users.get(), FILE_ADD_FILE).get(), *user),
            J::OpenToOthers);
  EXPECT_EQ(win32::judge_folder(me, Acl().allow(everyone.get(), FILE_DELETE_CHILD).get(), *user), J::OpenToOthers);
  EXPECT_EQ(win32::judge_folder(me, Acl().allow(guest.get(), WRITE_DAC).get(), *user), J::OpenToOthers);
  EXPECT_EQ(win32::judge_folder(me, nullptr, *user), J::OpenToOthers);  // no DACL: everyone may do anything
  // An owner other than the user, or no owner, is NotOwned even when the DACL gives the user
  // everything.
  EXPECT_EQ(win32::judge_folder(guest.get(), Acl().allow(me, GENERIC_ALL).get(), *user), J::NotOwned);
  EXPECT_EQ(win32::judge_folder(nullptr, Acl().allow(me, GENERIC_ALL).get(), *user), J::NotOwned);
}

}  // namespace
}  // namespace kova::platform
