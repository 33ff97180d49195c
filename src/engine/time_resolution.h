// Comparing modification times no finer than the file systems that hold them
// keep them. A copy carries its source's time, but a file system that stores
// times in coarse steps keeps it cut to its step (FAT: 2 s, exFAT: 10 ms,
// NTFS and SMB shares: 100 ns, HFS+ and SFTP mounts: 1 s; NTFS or exFAT
// through FUSE, when the device's type cannot be learnt: 10 ms). Compared exactly,
// such a copy would look older than its source on every run and be copied
// (and a version of it kept) again and again. Two times closer than the
// coarser step of the two trees therefore count as the same time.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_stat.h"

namespace kova::sync_engine {

// The step in which a file system stores modification times.
struct TimeResolution {
  std::int64_t nanoseconds = 1;  // 1: exact, as most Linux file systems keep them
  auto operator<=>(const TimeResolution&) const = default;
};

inline constexpr TimeResolution kExactTimes{1};

// The step of a file system by its type name as the platform gives it
// ("vfat", "exfat", "ntfs3", "FAT32", "NTFS", ...; letter case ignored).
// Unknown and empty names are exact: a time is never taken for equal on a
// guess.
TimeResolution time_resolution_of_type(std::string_view type_name);

// The step of the file system that holds path, or, when path does not exist
// (a destination not made yet) or is a file, of the nearest folder above it.
TimeResolution time_resolution_of(const std::string& path);

// The step for comparing times of two trees: the coarser of the two.
TimeResolution time_resolution_between(const std::string& first_root, const std::string& second_root);

// Orders two modification times; times less than one step apart are
// equivalent (a copy written to FAT carries its source's time cut down, or
// on Windows rounded up, to 2 s: within one step either way). With
// kExactTimes this is the exact order.
std::weak_ordering compare_modified(const platform::Timestamp& a, const platform::Timestamp& b,
                                    TimeResolution resolution);

// True where a file system of this type takes two names that differ only in
// letter case as one name: FAT and exFAT as Linux mounts them (vfat, msdos,
// exfat, and fuseblk whose device's type is unknown, since it may be exFAT),
// and every file system on Windows.
bool names_ignore_case_on_type(std::string_view type_name);

// The same for the file system that holds path, or, when path does not exist
// yet, the nearest folder above it.
bool names_ignore_case_at(const std::string& path);

// Lets a test say what type of file system a path lies on, for both the time
// step and the letter-case rule; an empty hook restores the ordinary
// behaviour.
void set_file_system_type_for_testing(std::function<std::optional<std::string>(std::string_view path)> hook);

// Lets a test say what file system a path lies on (no FAT driver is needed):
// the hook's answer, when it gives one, replaces what the platform reports.
// An empty hook restores the ordinary behaviour.
void set_time_resolution_for_testing(std::function<std::optional<TimeResolution>(std::string_view path)> hook);

}  // namespace kova::sync_engine
