// The walk behind every folder size of the tree: the total of the regular
// files below a folder, read through an explicit stack, capped at 200,000
// entries read. It can be run in slices: a walk keeps its place (the folder
// being read and the folders still to read) between two calls of step(), so a
// scheduler can put a long walk aside for a more urgent one and carry on later
// with exactly the figure a walk in one go gives.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_stat.h"

namespace kova::scanner {

inline constexpr std::uint64_t kMaxWalkEntries = 200'000;
inline constexpr std::size_t kNoSubTotal = static_cast<std::size_t>(-1);

// What a walk learnt about one folder directly inside its start folder.
struct SubTotal {
  std::string name;  // raw
  std::uint64_t total = 0;
  std::uint64_t unread = 0;  // folders of its subtree still on the stack or being read
};

class DirSizeWalk {
 public:
  // When `subtotals` is given the walk also totals each folder directly inside
  // the start folder; a sub-folder whose `unread` ends at 0 was read
  // completely, with fewer entries than the cap, so its own walk would give
  // exactly its subtotal. The walk gives up (its total is then meaningless) as
  // soon as `stop` is set.
  explicit DirSizeWalk(std::string folder, std::vector<SubTotal>* subtotals = nullptr,
                       const std::atomic<bool>* stop = nullptr);
  DirSizeWalk(DirSizeWalk&&) noexcept = default;
  DirSizeWalk& operator=(DirSizeWalk&&) noexcept = default;
  DirSizeWalk(const DirSizeWalk&) = delete;
  DirSizeWalk& operator=(const DirSizeWalk&) = delete;
  ~DirSizeWalk() = default;

  // Reads at most `budget` entries, and none after `until`; true once the
  // walk has ended (done()).
  bool step(std::uint64_t budget,
            std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());
  // Runs the walk to its end and returns the total.
  std::uint64_t run();

  bool done() const { return done_; }
  std::uint64_t total() const { return total_; }
  std::uint64_t entries_read() const { return entries_; }

 private:
  struct Pending {
    std::string path;
    std::size_t sub = kNoSubTotal;  // index into subtotals, if tracked
  };

  void start();
  bool open_next();  // false when nothing is left to read

  std::vector<SubTotal>* subtotals_;
  const std::atomic<bool>* stop_;
  // Paths rather than open folders wait on the stack, so one descriptor is
  // open at a time however wide the tree is.
  std::vector<Pending> pending_;
  std::optional<platform::Directory> current_;
  Pending reading_;
  std::uint64_t total_ = 0;
  std::uint64_t entries_ = 0;
  bool started_ = false;
  bool in_start_folder_ = true;
  bool done_ = false;
};

}  // namespace kova::scanner
