// Shared helpers of the updater's tests: a host that records the events it is
// given with the moment each arrived, and a cache folder of the test's own
// standing in for the user's while a test runs.
#pragma once

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/host.h"
#include "support/temp_tree.h"

namespace kova::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;
  std::chrono::steady_clock::time_point at;
};

class RecordingHost : public commands::Host {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json), now});
  }
  std::optional<std::string> pick_folder(std::string_view, const std::optional<std::string>&) override {
    return std::nullopt;
  }
  std::vector<std::string> pick_files(std::string_view, const std::optional<std::string>&) override { return {}; }
  void exit(int) override {}

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

// Points the update cache folder at a folder inside a TempTree for the
// object's lifetime: through XDG_CACHE_HOME on Linux, through the temporary
// folder (TMP and TEMP) on Windows, where the cache sits directly in it.
class ScopedCacheHome {
 public:
  ScopedCacheHome() : folder_(tree_.text("cache")) {
    tree_.dir("cache");
    if constexpr (kWindows) {
      tmp_.emplace("TMP", folder_);
      temp_.emplace("TEMP", folder_);
    } else {
      cache_home_.emplace("XDG_CACHE_HOME", folder_);
    }
  }
  ScopedCacheHome(const ScopedCacheHome&) = delete;
  ScopedCacheHome& operator=(const ScopedCacheHome&) = delete;

  const std::string& path() const { return folder_; }
  std::string cache() const { return joined(folder_, kCacheFolder); }
  // The path of an entry of the update cache folder, as the updater gives it.
  std::string in_cache(std::string_view name) const { return joined(cache(), name); }
  // The tree-relative path of the update cache folder itself.
  static std::string folder_entry() { return "cache/" + std::string(kCacheFolder); }
  // The tree-relative path of an entry of the update cache folder.
  static std::string entry(std::string_view name) {
    return "cache/" + std::string(kCacheFolder) + "/" + std::string(name);
  }
  const TempTree& tree() const { return tree_; }

 private:
  static constexpr std::string_view kCacheFolder = kWindows ? "KovaBackup_Updates" : "kovabackup/updates";

  TempTree tree_;
  std::string folder_;
  std::optional<ScopedEnvironment> cache_home_;
  std::optional<ScopedEnvironment> tmp_;
  std::optional<ScopedEnvironment> temp_;
};

}  // namespace kova::testing
