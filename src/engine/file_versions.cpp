#include "engine/file_versions.h"

#include <cstdio>

#include "engine/atomic_copy.h"
#include "platform/file_stat.h"
#include "platform/files_extra.h"
#include "platform/paths.h"

namespace kova::sync_engine {

std::string version_stamp(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto since_epoch = now.time_since_epoch();
  long long seconds = 0;
  long long micros = 0;
  if (since_epoch.count() >= 0) {
    const auto whole = duration_cast<std::chrono::seconds>(since_epoch);
    seconds = whole.count();
    micros = duration_cast<nanoseconds>(since_epoch - whole).count() / 1000;
  }
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%lld_%06lld", seconds, micros);
  return buffer;
}

std::string version_file_name(const std::string& file_name, const std::string& stamp, std::uint64_t retry) {
  if (retry == 0) return file_name + "." + stamp + ".bak";
  return file_name + "." + stamp + "_" + std::to_string(retry) + ".bak";
}

std::optional<std::string> keep_version(const std::string& target, std::chrono::system_clock::time_point now) {
  const auto parent = parent_of(target);
  if (!parent) return std::nullopt;
  const std::string folder =
      parent->empty() ? std::string(kVersionsFolderName) : platform::join_path(*parent, kVersionsFolderName);
  (void)platform::create_directories(folder);

  const std::string stamp = version_stamp(now);
  const std::string name = platform::final_component(target);
  std::uint64_t retry = 0;
  std::string candidate = platform::join_path(folder, version_file_name(name, stamp, retry));
  while (platform::stat_path(candidate, false).ok()) {
    ++retry;
    candidate = platform::join_path(folder, version_file_name(name, stamp, retry));
  }
  if (!platform::rename_path(target, candidate)) return std::nullopt;
  return candidate;
}

void restore_version(const std::string& version_path, const std::string& target) {
  (void)platform::rename_path(version_path, target);
}

}  // namespace kova::sync_engine
