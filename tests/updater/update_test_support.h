// Shared helpers of the updater's tests: a host that records the events it is
// given with the moment each arrived, and a temporary folder of the test's own
// standing in for the system's while a test runs.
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

// Points TMPDIR at a folder inside a TempTree for the object's lifetime, so
// the update cache folder lands there.
class ScopedTemporaryFolder {
 public:
  ScopedTemporaryFolder() : folder_(tree_.dir("tmp").string()) {
    if (const char* old = std::getenv("TMPDIR")) previous_ = old;
    ::setenv("TMPDIR", folder_.c_str(), 1);
  }
  ~ScopedTemporaryFolder() {
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ScopedTemporaryFolder(const ScopedTemporaryFolder&) = delete;
  ScopedTemporaryFolder& operator=(const ScopedTemporaryFolder&) = delete;

  const std::string& path() const { return folder_; }
  std::string cache() const { return folder_ + "/KovaBackup_Updates"; }
  const TempTree& tree() const { return tree_; }

 private:
  TempTree tree_;
  std::string folder_;
  std::optional<std::string> previous_;
};

}  // namespace kova::testing
