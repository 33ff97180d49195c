#include "engine/time_resolution.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <utility>

#include "engine/atomic_copy.h"
#include "platform/file_stat.h"
#include "platform/paths.h"

namespace kova::sync_engine {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

struct TypeStep {
  std::string_view type;
  std::int64_t nanoseconds;
};

// Type names as Linux mount tables and Windows volume information give them.
// Only types whose step is a documented property of their on-disk format (or
// protocol) are listed; ext2/ext3 may keep whole seconds or nanoseconds
// depending on how they were made, so they stay exact.
constexpr std::array<TypeStep, 16> kSteps = {{
    {"vfat", 2 * kNanosPerSecond},
    {"msdos", 2 * kNanosPerSecond},
    {"fat", 2 * kNanosPerSecond},
    {"fat12", 2 * kNanosPerSecond},
    {"fat16", 2 * kNanosPerSecond},
    {"fat32", 2 * kNanosPerSecond},
    {"exfat", 10'000'000},
    // NTFS or exFAT through FUSE when the device's type cannot be learnt:
    // the coarser of the two.
    {"fuseblk", 10'000'000},
    {"ntfs", 100},
    {"ntfs3", 100},
    {"refs", 100},
    {"cifs", 100},
    {"smb3", 100},
    {"hfsplus", kNanosPerSecond},
    {"iso9660", kNanosPerSecond},
    {"fuse.sshfs", kNanosPerSecond},  // SFTP carries whole seconds
}};

std::mutex hook_mutex;
std::function<std::optional<TimeResolution>(std::string_view)> test_hook;
std::function<std::optional<std::string>(std::string_view)> type_hook;

std::optional<TimeResolution> from_hook(std::string_view path) {
  const std::lock_guard lock(hook_mutex);
  if (!test_hook) return std::nullopt;
  return test_hook(path);
}

std::optional<std::string> type_from_hook(std::string_view path) {
  const std::lock_guard lock(hook_mutex);
  if (!type_hook) return std::nullopt;
  return type_hook(path);
}

bool same_type(std::string_view listed, std::string_view given) {
  return std::equal(listed.begin(), listed.end(), given.begin(), given.end(), [](char l, char g) {
    return l == (g >= 'A' && g <= 'Z' ? static_cast<char>(g - 'A' + 'a') : g);
  });
}

// The type of the file system that holds path, or of the nearest folder
// above it that exists; empty when none can be opened.
std::string file_system_type_at(const std::string& path) {
  if (auto hooked = type_from_hook(path)) return *hooked;
  std::optional<std::string> folder = path;
  while (folder) {
    const std::string here = folder->empty() ? std::string(".") : *folder;
    if (auto opened = platform::Directory::open(here)) return opened->file_system_type();
    if (folder->empty()) break;
    folder = parent_of(*folder);
  }
  return {};
}

}  // namespace

TimeResolution time_resolution_of_type(std::string_view type_name) {
  for (const auto& step : kSteps) {
    if (same_type(step.type, type_name)) return TimeResolution{step.nanoseconds};
  }
  return kExactTimes;
}

TimeResolution time_resolution_of(const std::string& path) {
  if (auto hooked = from_hook(path)) return *hooked;
  return time_resolution_of_type(file_system_type_at(path));
}

bool names_ignore_case_on_type(std::string_view type_name) {
  if (platform::names_ignore_case()) return true;
  static constexpr std::string_view kTypes[] = {"vfat", "msdos", "fat", "fat12", "fat16", "fat32", "exfat", "fuseblk"};
  return std::any_of(std::begin(kTypes), std::end(kTypes),
                     [&](std::string_view listed) { return same_type(listed, type_name); });
}

bool names_ignore_case_at(const std::string& path) {
  if (platform::names_ignore_case()) return true;
  return names_ignore_case_on_type(file_system_type_at(path));
}

void set_file_system_type_for_testing(std::function<std::optional<std::string>(std::string_view path)> hook) {
  const std::lock_guard lock(hook_mutex);
  type_hook = std::move(hook);
}

TimeResolution time_resolution_between(const std::string& first_root, const std::string& second_root) {
  return std::max(time_resolution_of(first_root), time_resolution_of(second_root));
}

std::weak_ordering compare_modified(const platform::Timestamp& a, const platform::Timestamp& b,
                                    TimeResolution resolution) {
  // |a - b| in nanoseconds without overflow: the seconds apart as an
  // unsigned count (exact for any two 64-bit values), then the rest.
  const bool a_later = a > b;
  const platform::Timestamp& high = a_later ? a : b;
  const platform::Timestamp& low = a_later ? b : a;
  if (high == low) return std::weak_ordering::equivalent;
  const std::uint64_t seconds = static_cast<std::uint64_t>(high.seconds) - static_cast<std::uint64_t>(low.seconds);
  const std::uint64_t step = static_cast<std::uint64_t>(std::max<std::int64_t>(resolution.nanoseconds, 1));
  // Far apart: no step is that large.
  const std::uint64_t step_seconds = step / kNanosPerSecond + 1;
  bool within = false;
  if (seconds <= step_seconds) {
    const std::int64_t apart = static_cast<std::int64_t>(seconds) * kNanosPerSecond +
                               static_cast<std::int64_t>(high.nanoseconds) - static_cast<std::int64_t>(low.nanoseconds);
    within = static_cast<std::uint64_t>(apart) < step;
  }
  if (within) return std::weak_ordering::equivalent;
  return a_later ? std::weak_ordering::greater : std::weak_ordering::less;
}

void set_time_resolution_for_testing(std::function<std::optional<TimeResolution>(std::string_view path)> hook) {
  const std::lock_guard lock(hook_mutex);
  test_hook = std::move(hook);
}

}  // namespace kova::sync_engine
