#include "engine/time_resolution.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_tree.h"

namespace kova::sync_engine {
namespace {

using platform::Timestamp;
using kova::testing::file_time_step_nanoseconds;
using kova::testing::joined;
using kova::testing::TempTree;

constexpr std::int64_t kSecond = 1'000'000'000;

TEST(CompareModified, TimesCloserThanOneStepAreTheSame) {
  const TimeResolution fat{2 * kSecond};
  const TimeResolution exfat{10'000'000};
  const struct {
    Timestamp a;
    Timestamp b;
    TimeResolution step;
    std::weak_ordering expected;
  } rows[] = {
      // Exact: any difference orders.
      {{100, 5}, {100, 5}, kExactTimes, std::weak_ordering::equivalent},
      {{100, 6}, {100, 5}, kExactTimes, std::weak_ordering::greater},
      {{99, 999999999}, {100, 0}, kExactTimes, std::weak_ordering::less},
      // FAT on Linux cuts the source's time down to an even second...
      {{1601, 999999999}, {1600, 0}, fat, std::weak_ordering::equivalent},
      // ... Windows rounds it up: either way within one step.
      {{1600, 1}, {1602, 0}, fat, std::weak_ordering::equivalent},
      {{1602, 0}, {1600, 0}, fat, std::weak_ordering::greater},  // a whole step apart
      {{1597, 999999999}, {1600, 0}, fat, std::weak_ordering::less},
      {{1600, 9'999'999}, {1600, 0}, exfat, std::weak_ordering::equivalent},
      {{1600, 10'000'000}, {1600, 0}, exfat, std::weak_ordering::greater},
      // Far apart, and at the ends of the range: no overflow.
      {{INT64_MAX, 0}, {INT64_MIN, 0}, fat, std::weak_ordering::greater},
      {{INT64_MIN, 0}, {INT64_MAX, 999999999}, kExactTimes, std::weak_ordering::less},
      {{-1, 999999999}, {0, 0}, TimeResolution{2}, std::weak_ordering::equivalent},
      {{0, 0}, {5, 0}, TimeResolution{0}, std::weak_ordering::less},  // a step below 1 ns counts as exact
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.a.seconds) + "." + std::to_string(row.a.nanoseconds) + " vs " +
                 std::to_string(row.b.seconds) + "." + std::to_string(row.b.nanoseconds) + " step " +
                 std::to_string(row.step.nanoseconds));
    EXPECT_EQ(compare_modified(row.a, row.b, row.step), row.expected);
    // The order is the same read the other way round.
    EXPECT_EQ(compare_modified(row.b, row.a, row.step), 0 <=> (row.expected <=> 0));
  }
}

TEST(TimeResolutionOfType, KnownFormatsAndNamesOfBothSystems) {
  const struct {
    const char* type;
    std::int64_t nanoseconds;
  } rows[] = {
      {"vfat", 2 * kSecond}, {"msdos", 2 * kSecond}, {"FAT32", 2 * kSecond}, {"exfat", 10'000'000},
      {"exFAT", 10'000'000}, {"ntfs3", 100},          {"NTFS", 100},          {"cifs", 100},
      {"hfsplus", kSecond},  {"fuse.sshfs", kSecond}, {"ext4", 1},            {"ext3", 1},
      {"tmpfs", 1},          {"fuseblk", 10'000'000},          {"", 1},                {"vfatx", 1},
  };
  for (const auto& row : rows) EXPECT_EQ(time_resolution_of_type(row.type).nanoseconds, row.nanoseconds) << row.type;
}

// The file system's own answer is asked of the nearest folder that exists;
// the test's seam replaces it where it answers.
TEST(TimeResolutionOf, AsksTheNearestFolderAndHonoursTheSeam) {
  TempTree tree;
  tree.file("usb/a.txt", "a");
  tree.dir("disk");
  const std::string usb = tree.text("usb");
  const std::string disk = tree.text("disk");
  // This machine's temporary folder keeps times as finely as the system's
  // calls can set them: exact on Linux (ext4, tmpfs, xfs, btrfs), 100 ns on
  // Windows (NTFS).
  const TimeResolution temporary_folder{file_time_step_nanoseconds()};
  EXPECT_EQ(time_resolution_of(disk), temporary_folder);
  EXPECT_EQ(time_resolution_of(tree.text("not/made/yet")), temporary_folder);
  set_time_resolution_for_testing([&](std::string_view path) -> std::optional<TimeResolution> {
    if (path.starts_with(usb)) return TimeResolution{2 * kSecond};
    return std::nullopt;
  });
  EXPECT_EQ(time_resolution_of(joined(usb, "a.txt")).nanoseconds, 2 * kSecond);
  EXPECT_EQ(time_resolution_between(disk, usb).nanoseconds, 2 * kSecond);
  EXPECT_EQ(time_resolution_between(joined(usb, "new"), disk).nanoseconds, 2 * kSecond);
  EXPECT_EQ(time_resolution_of(disk), temporary_folder);
  set_time_resolution_for_testing({});
  EXPECT_EQ(time_resolution_of(usb), temporary_folder);
}

}  // namespace
}  // namespace kova::sync_engine
