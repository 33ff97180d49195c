/*
 * Sums the sizes of the regular files below a folder, depth-first, with one folder open at a time
 * and in slices whose size step() limits by an entry count and a deadline. The first step() calls
 * start() to open the start folder. Each step then reads entries of current_, adds file sizes, and
 * pushes the paths of sub-folders onto pending_. When a folder runs out, open_next() pops the path
 * pushed last. Subtotals exist only for folders found while the start folder is read, and each
 * one's unread count falls as its folders finish or fail to open.
 */
#include "engine/dir_size_walk.h"

#include <utility>

#include "engine/folder_tree.h"
#include "platform/paths.h"

namespace kova::scanner {

using platform::Directory;
using platform::FileKind;

DirSizeWalk::DirSizeWalk(std::string folder, std::vector<SubTotal>* subtotals, const std::atomic<bool>* stop)
    : subtotals_(subtotals), stop_(stop), reading_{std::move(folder), kNoSubTotal} {}

void DirSizeWalk::start() {
  started_ = true;
  auto first = Directory::open(reading_.path);
  // A start folder that cannot be opened, or that lies on a pseudo file system, ends the walk at
  // once with a total of 0.
  if (!first.ok() || first->on_pseudo_filesystem()) {
    done_ = true;
    return;
  }
  current_.emplace(std::move(first.value()));
}

bool DirSizeWalk::open_next() {
  current_.reset();
  for (;;) {
    if (pending_.empty()) return false;
    reading_ = std::move(pending_.back());
    pending_.pop_back();
    auto opened = Directory::open(reading_.path);
    if (opened.ok()) {
      current_.emplace(std::move(opened.value()));
      return true;
    }
    // A folder that fails to open still counts as finished for its subtotal, so unread reaches 0
    // just as it would had the folder been read.
    if (reading_.sub != kNoSubTotal) --(*subtotals_)[reading_.sub].unread;
  }
}

bool DirSizeWalk::step(std::uint64_t budget, std::chrono::steady_clock::time_point until) {
  const bool timed = until != std::chrono::steady_clock::time_point::max();
  if (!started_) start();
  std::uint64_t read = 0;
  while (!done_) {
    if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
      done_ = true;
      break;
    }
    // A timed step reads at least one entry before it looks at the clock, so a slice that starts
    // past its deadline still moves forward; a budget of 0 reads nothing.
    if (read == budget || (timed && read != 0 && std::chrono::steady_clock::now() >= until)) break;
    auto next = current_->next();
    if (!next.ok() || !next.value().has_value()) {
      // This folder is read; go on with the one pushed last.
      if (reading_.sub != kNoSubTotal) --(*subtotals_)[reading_.sub].unread;
      in_start_folder_ = false;
      if (!open_next()) done_ = true;
      continue;
    }
    ++read;
    const platform::DirEntry& entry = *next.value();
    // Every entry counts towards the cap, including links and system folders that are skipped
    // below.
    if (++entries_ > kMaxWalkEntries) {
      // The capped total carries no mark that it is partial.
      done_ = true;
      break;
    }
    if (entry.kind == FileKind::Symlink || entry.kind == FileKind::Other) continue;
    if (entry.kind == FileKind::Directory && is_system_name(entry.name)) continue;

    const auto info = current_->stat(entry);
    if (!info.ok()) continue;
    if (info->kind == FileKind::Regular) {
      total_ += info->size;
      if (reading_.sub != kNoSubTotal) (*subtotals_)[reading_.sub].total += info->size;
    } else if (info->kind == FileKind::Directory && !is_system_name(entry.name) &&
               !current_->is_pseudo_filesystem(entry.name, info.value())) {
      std::size_t sub = reading_.sub;
      // This is true only until the start folder is exhausted, so only folders directly inside it
      // get a subtotal of their own; deeper folders inherit their parent's index.
      if (subtotals_ != nullptr && in_start_folder_) {
        sub = subtotals_->size();
        subtotals_->push_back(SubTotal{entry.name, 0, 0});
      }
      if (sub != kNoSubTotal) ++(*subtotals_)[sub].unread;
      pending_.push_back(Pending{platform::join_path(reading_.path, entry.name), sub});
    }
  }
  if (done_) {
    current_.reset();
    pending_.clear();
    pending_.shrink_to_fit();
  }
  return done_;
}

std::uint64_t DirSizeWalk::run() {
  // The budget is one past the cap, so the cap ends the walk before the budget runs out and the
  // first call returns true.
  while (!step(kMaxWalkEntries + 1)) {
  }
  return total_;
}

}  // namespace kova::scanner
