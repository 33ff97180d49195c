#include "engine/executor.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/file_versions.h"
#include "engine/flush_pool.h"
#include "engine/log_report.h"
#include "engine/quoted_path.h"
#include "engine/temp_journal.h"
#include "engine/white_space.h"
#include "platform/file_stat.h"
#include "platform/files.h"
#include "platform/files_extra.h"
#include "platform/paths.h"

namespace kova::sync_engine {
namespace {

using models::ActionKind;
using models::BackupProgress;
using models::BackupSummary;
using models::PlannedItem;
using models::SyncPreview;
using platform::FileKind;

constexpr auto kPauseStep = std::chrono::milliseconds(80);

bool is_set(const std::shared_ptr<std::atomic<bool>>& flag) { return flag && flag->load(); }

std::string one_decimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

using platform::Directory;
using platform::OsError;

// Where an entry of the run lives: the folder that holds it, reached from one
// of the run's trees without following a link, and its name there.
struct Located {
  Directory folder;
  std::string name;
};

// The trees a run reads and changes (the plan's roots), each opened once on
// first use and kept open for the whole run, so a root swapped for a link
// later changes nothing. An item's path is taken apart into the root it lies
// in and the names below it; every file-system change is then made relative
// to the open root, and a link met on the way fails that item (a link in the way).
// A path that lies in none of the roots (a plan made by hand) is taken as an
// entry of its own folder.
class RunTrees {
 public:
  explicit RunTrees(const std::vector<std::string>& roots) {
    for (const auto& root : roots) roots_.push_back({root, std::nullopt});
  }

  // The folder that holds path and the entry's name; with create, the root
  // and the folders on the way are made when missing.
  Result<Located, OsError> locate(const std::string& path, bool create) {
    const auto [root, relative] = split(path);
    if (root == nullptr || relative.empty()) return locate_by_path(path, create);
    const std::string_view name = platform::final_name(relative);
    const std::string_view parent = relative.substr(0, relative.size() - name.size());
    auto top = open_root(*root, create);
    if (!top) return Err{top.error()};
    auto folder = create ? top.value()->make_beneath(parent) : top.value()->open_beneath(parent);
    if (!folder) return Err{folder.error()};
    return Located{std::move(*folder), std::string(name)};
  }

  // The folder at path itself, made with its missing parents.
  Result<Directory, OsError> make_folder(const std::string& path) {
    const auto [root, relative] = split(path);
    if (root == nullptr) {
      if (auto made = platform::create_directories(path); !made) return Err{made.error()};
      return Directory::open(path);
    }
    auto top = open_root(*root, true);
    if (!top) return Err{top.error()};
    return top.value()->make_beneath(relative);
  }

  // The folder at path itself, not made when missing; no link is followed
  // below a root.
  Result<Directory, OsError> open_folder(const std::string& path) {
    const auto [root, relative] = split(path);
    if (root == nullptr) return Directory::open(path);
    auto top = open_root(*root, false);
    if (!top) return Err{top.error()};
    return top.value()->open_beneath(relative);
  }

  // Opens a copy's source: the file, or nothing when it is a folder. A root
  // that is itself a file (a file chosen on its own) is opened as the user
  // named it; anything below a root is reached without following a link,
  // the file itself included.
  Result<std::optional<platform::InputFile>, OsError> open_copy_source(const std::string& path) {
    using Opened = std::optional<platform::InputFile>;
    const auto [root, relative] = split(path);
    if (root != nullptr && relative.empty()) {
      if (auto kind = platform::stat_path(path, true); kind && kind->kind == FileKind::Directory) return Opened{};
      auto file = platform::InputFile::open_regular(path);
      if (!file) return Err{file.error()};
      return Opened{std::move(*file)};
    }
    if (root != nullptr) {
      // One resolution from the root to the file itself.
      auto top = open_root(*root, false);
      if (!top) return Err{top.error()};
      auto file = top.value()->open_regular_beneath(relative);
      if (file) return Opened{std::move(*file)};
      if (!file.error().is(platform::ErrorKind::NotRegularFile)) return Err{file.error()};
    }
    // Not a regular file (or not below a root): a folder is created on the
    // other side, anything else (a FIFO, a device) is refused with the
    // open's error.
    auto located = locate(path, false);
    if (!located) return Err{located.error()};
    auto named = located->folder.open_regular(located->name);
    if (named) return Opened{std::move(*named)};
    if (named.error().is(platform::ErrorKind::NotRegularFile)) {
      if (auto kind = located->folder.stat(located->name, false); kind && kind->kind == FileKind::Directory)
        return Opened{};
    }
    return Err{named.error()};
  }

 private:
  struct Root {
    std::string text;
    std::optional<Directory> opened;
  };

  // The root that path lies in (the longest one) and the rest of the path;
  // no root when it lies in none.
  std::pair<Root*, std::string_view> split(std::string_view path) {
    Root* best = nullptr;
    std::string_view rest;
    for (Root& root : roots_) {
      const std::string& text = root.text;
      if (text.empty() || path.size() < text.size() || path.compare(0, text.size(), text) != 0) continue;
      std::string_view tail = path.substr(text.size());
      if (!tail.empty() && !platform::is_separator(text.back())) {
        if (!platform::is_separator(tail.front())) continue;  // "/data" does not hold "/database"
      }
      if (best != nullptr && best->text.size() >= text.size()) continue;
      while (!tail.empty() && platform::is_separator(tail.front())) tail.remove_prefix(1);
      best = &root;
      rest = tail;
    }
    return {best, rest};
  }

  // A root is opened as the user named it (a link there is followed); a
  // destination that does not exist yet is made on the first write.
  Result<const Directory*, OsError> open_root(Root& root, bool create) {
    if (root.opened) return &*root.opened;
    auto opened = Directory::open(root.text);
    if (!opened && create && opened.error().is_not_found()) {
      if (auto made = platform::create_directories(root.text); !made) return Err{made.error()};
      opened = Directory::open(root.text);
    }
    if (!opened) return Err{opened.error()};
    root.opened = std::move(*opened);
    return &*root.opened;
  }

  static Result<Located, OsError> locate_by_path(const std::string& path, bool create) {
    const auto parent = parent_of(path);
    const std::string folder = parent && !parent->empty() ? *parent : std::string(".");
    if (create) {
      if (auto made = platform::create_directories(folder); !made) return Err{made.error()};
    }
    auto opened = Directory::open(folder);
    if (!opened) return Err{opened.error()};
    return Located{std::move(*opened), std::string(platform::final_name(path))};
  }

  std::vector<Root> roots_;
};

// How far ahead of its turn a run writes copies: at most this many waiting
// for their turn per flushing thread, and no copy that would take the bytes
// waiting beyond kAheadBytes (by the size the plan gives it). A few large
// files keep the disk busy by themselves: one written ahead while another is
// flushed only competes with that flush for the disk, and a cancellation
// then waits for little.
constexpr std::size_t kAheadPerThread = 8;
constexpr std::uint64_t kAheadBytes = 64ULL << 20;

bool same_file(const platform::FileStat& a, const platform::FileStat& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Whether the entry standing at an item's place (or its absence) is the one
// the plan saw there. A folder is the same folder whatever its time (its
// own entries change it, and the run itself removes some); a file must have
// the size and time the plan saw. A link is never what the plan saw: the
// scan records none.
bool as_seen(const models::SeenEntry& seen, const std::optional<platform::FileStat>& now) {
  if (!seen.exists || !now) return !seen.exists && !now;
  if (seen.is_dir) return now->kind == FileKind::Directory;
  return now->kind == FileKind::Regular && now->size == seen.size && (!seen.modified || now->mtime == *seen.modified);
}

// A staged copy flushing on the pool until its turn comes. At its turn the
// run opens the source and the target's folder again, as a copy made then
// would, and uses this one only if both are still what it was made from.
// Dropping it removes its temporary file (after a flush in progress ends).
class QueuedCopy {
 public:
  QueuedCopy(FlushPool& pool, std::size_t index, const platform::FileStat& folder, StagedCopy staged,
             std::optional<platform::OsError> fault)
      : pool_(pool), index_(index), folder_(folder), job_(std::move(staged), fault) {
    pool_.submit(job_);
  }
  ~QueuedCopy() { pool_.abandon(job_); }
  QueuedCopy(const QueuedCopy&) = delete;
  QueuedCopy& operator=(const QueuedCopy&) = delete;

  std::size_t index() const { return index_; }
  std::uint64_t bytes() const { return job_.copy.bytes(); }
  StagedCopy& copy() { return job_.copy; }

  // The source is the same file with the same size and time as when its
  // bytes had been read, and the folder is the same folder.
  bool made_from(const platform::FileStat& source, const platform::FileStat& folder) const {
    const auto& read = job_.copy.source_after();
    return read && same_file(*read, source) && read->size == source.size && read->mtime == source.mtime &&
           read->changed == source.changed && same_file(folder_, folder);
  }

  // Waits for the flush; its error when it failed.
  const std::optional<CopyError>& flushed() {
    pool_.wait(job_);
    return job_.error;
  }

 private:
  FlushPool& pool_;
  std::size_t index_;
  platform::FileStat folder_;
  FlushJob job_;
};

// The state of one run; lives for one call.
class Run {
 public:
  Run(const SyncPreview& plan, const std::shared_ptr<std::atomic<bool>>& cancel_flag,
      const std::shared_ptr<std::atomic<bool>>& pause_flag, const SyncAdvancedOptions& options,
      const ProgressCallback& on_progress, const ExecutionHooks& hooks, unsigned flush_threads)
      : plan_(plan),
        cancel_flag_(cancel_flag),
        pause_flag_(pause_flag),
        options_(options),
        on_progress_(on_progress),
        hooks_(hooks),
        start_(std::chrono::steady_clock::now()),
        total_files_(plan.total_files_to_copy + plan.total_files_to_delete),
        total_bytes_(plan.total_bytes_to_copy + plan.total_bytes_to_delete),
        trees_(plan.roots),
        errors_(plan.problems),
        flushes_(std::max(flush_threads, 1U)),
        ahead_limit_(kAheadPerThread * std::max(flush_threads, 1U)) {
    if (options.keep_versions) {
      for (const PlannedItem& item : plan.items) {
        if (item.action == ActionKind::DeleteTarget && item.dest_path) deleted_paths_.insert(*item.dest_path);
        if (item.action == ActionKind::DeleteSource && item.source_path) deleted_paths_.insert(*item.source_path);
        if (replaces_folder(item)) deleted_paths_.insert(*item.dest_path);
      }
    }
  }

  // Items take their turns in plan order, and everything a run shows (the
  // changes in the trees, reports, audit lines, errors) happens at an item's
  // turn, exactly as if the items were done one after another. Only what
  // nobody sees runs ahead: later copies are written to their temporary files
  // and flushed on the pool while the earlier ones wait for their turns.
  BackupSummary execute() {
    // What killed runs left behind goes before this run adds its own.
    (void)remove_dead_leftovers();
    const auto& items = plan_.items;
    bool stopped = false;
    for (std::size_t index = 0; index < items.size(); ++index) {
      turn_ = index;
      if (!checkpoint(index)) {
        errors_.emplace_back("Operation cancelled by user");
        stopped = true;
        break;
      }
      const Outcome outcome = process(index);
      if (outcome == Outcome::Halt) {
        stopped = true;
        break;
      }
      if (outcome == Outcome::Report) {
        report(items[index]);
        // A flag set while the report was handled belongs before the next
        // item, whose checkpoint then looks at it.
        note_flags();
      }
      write_ahead(index + 1);
    }
    ahead_.clear();  // copies written ahead for turns that never came are removed
    if (!stopped) write_two_way_records();
    return finish();
  }

 private:
  enum class Outcome { Report, Silent, Halt };

  // ---- cancel and pause

  // The cancel and pause flags are looked at before each item, as a run
  // that did one item after another would. A copy written ahead of its turn
  // may see a flag first (during or after writing it): the flag then counts
  // as set after that copy was written, so the items up to it take their
  // turns without looking again, and the next one looks. A flag first seen
  // anywhere else counts as set before the next checkpoint.
  bool checkpoint(std::size_t index) {
    if (index < skip_checks_until_) return true;
    if (is_set(pause_flag_) && !is_set(cancel_flag_)) {
      // A paused run leaves nothing half-done beside its targets: what was
      // written ahead is dropped now and written again when it goes on.
      ahead_.clear();
      next_ahead_ = index;
    }
    if (!wait_while_paused()) return false;
    cancel_seen_ = pause_seen_ = false;
    return true;
  }

  // False when the run is to stop: the cancel flag was seen before the item,
  // or during a pause.
  bool wait_while_paused() {
    if (is_set(cancel_flag_)) return false;
    while (is_set(pause_flag_) && !is_set(cancel_flag_)) {
      if (hooks_.pause_step) {
        hooks_.pause_step();
      } else {
        std::this_thread::sleep_for(kPauseStep);
      }
    }
    return !is_set(cancel_flag_);
  }

  // Takes note of a flag set since a checkpoint last found it clear; true
  // when there is one. Found right after (or while) writing item
  // `written_ahead` ahead of its turn, it counts as set after that copy, so
  // the checkpoints up to that item are passed without looking; found
  // anywhere else, it counts as set before the next checkpoint.
  bool note_flags(std::optional<std::size_t> written_ahead = std::nullopt) {
    const bool cancel = !cancel_seen_ && is_set(cancel_flag_);
    const bool pause = !pause_seen_ && is_set(pause_flag_);
    if (!cancel && !pause) return false;
    cancel_seen_ = cancel_seen_ || cancel;
    pause_seen_ = pause_seen_ || pause;
    skip_checks_until_ = written_ahead ? *written_ahead + 1 : std::min(skip_checks_until_, turn_);
    return true;
  }

  bool flag_noted() const { return cancel_seen_ || pause_seen_; }

  // ---- writing ahead

  // Writes the copies from item `from` on ahead of their turns while the
  // limits allow, stopping at the first item that cannot be written yet: a
  // copy too large for the bytes left to wait, a folder still to be made, a
  // source that is a folder, or a copy that failed (it is done again at its
  // turn, as if it had not been tried).
  void write_ahead(std::size_t from) {
    if (turn_ < resume_ahead_at_) return;
    next_ahead_ = std::max(next_ahead_, from);
    const auto& items = plan_.items;
    while (next_ahead_ < items.size() && may_write_ahead()) {
      const std::size_t index = next_ahead_;
      const PlannedItem& item = items[index];
      const bool copy = (item.action == ActionKind::CopyNew || item.action == ActionKind::UpdateModified) &&
                        item.source_path && item.dest_path;
      // Tried again once earlier copies have taken their turns; one larger
      // than the whole allowance waits for its own turn.
      if (copy && ahead_bytes() + item.size_bytes > kAheadBytes) return;
      ++next_ahead_;
      if (!copy) continue;
      if (!write_one_ahead(index, *item.source_path, *item.dest_path)) {
        resume_ahead_at_ = index;
        return;
      }
    }
  }

  bool may_write_ahead() {
    if (flag_noted()) return false;
    if (ahead_.size() >= ahead_limit_) return false;
    // A flag set meanwhile by someone else counts as set before the next
    // checkpoint, which may drop what was written ahead.
    return !note_flags();
  }

  std::uint64_t ahead_bytes() const {
    std::uint64_t bytes = 0;
    for (const auto& queued : ahead_) bytes += queued->bytes();
    return bytes;
  }

  bool write_one_ahead(std::size_t index, const std::string& source, const std::string& target) {
    auto opened = trees_.open_copy_source(source);
    if (!opened || !opened->has_value()) return false;
    auto place = trees_.locate(target, false);
    if (!place) return false;
    auto staged = stage_copy(**opened, place->folder, place->name, cancel_for(index), hooks_.block_observer);
    if (!staged) {
      // A cancellation during the copy belongs to this item: at its turn it
      // fails as cancelled, and the items before it are done.
      if (staged.error().kind() == CopyErrorKind::Interrupted) note_flags(index);
      return false;
    }
    ahead_.push_back(std::make_unique<QueuedCopy>(flushes_, index, place->folder.self(), std::move(*staged),
                                                  flush_fault(target)));
    return !note_flags(index);
  }

  // The copy written ahead for this item, if there is one.
  std::unique_ptr<QueuedCopy> take_ahead(std::size_t index) {
    while (!ahead_.empty() && ahead_.front()->index() < index) ahead_.pop_front();
    if (ahead_.empty() || ahead_.front()->index() != index) return nullptr;
    auto queued = std::move(ahead_.front());
    ahead_.pop_front();
    return queued;
  }

  // The flag a copy looks at between blocks: none for an item before one
  // written ahead that saw the cancellation, which came after this item.
  const std::atomic<bool>& cancel_for(std::size_t index) const {
    static const std::atomic<bool> never_cancelled{false};
    if (!cancel_flag_ || (cancel_seen_ && index + 1 < skip_checks_until_)) return never_cancelled;
    return *cancel_flag_;
  }

  std::optional<OsError> flush_fault(const std::string& target) const {
    return hooks_.flush_fault ? hooks_.flush_fault(target) : std::nullopt;
  }

  // ---- the items

  Outcome process(std::size_t index) {
    const PlannedItem& item = plan_.items[index];
    switch (item.action) {
      case ActionKind::DeleteTarget:
        if (item.dest_path) remove_entry(*item.dest_path, item.relative_path, false, item.seen);
        return Outcome::Report;
      case ActionKind::DeleteSource:
        if (item.source_path) remove_entry(*item.source_path, item.relative_path, true, item.seen);
        return Outcome::Report;
      case ActionKind::CopyNew:
      case ActionKind::UpdateModified:
        if (!item.source_path || !item.dest_path) return Outcome::Report;
        return copy_entry(index);
      case ActionKind::SkipIdentical:
        return Outcome::Report;
    }
    return Outcome::Report;
  }

  // Moves a file to be deleted among the versions. Its own folder keeps it,
  // unless the plan deletes that folder too: then the nearest folder that
  // stays keeps it, below its versions folder under the names of the
  // folders that go, so the folders can still be removed.
  Result<void, OsError> keep_deleted(const std::string& path, const Directory& folder, const std::string& name) {
    std::string home = folder_of(path);
    std::string below;
    while (deleted_paths_.contains(home)) {
      const auto up = parent_of(home);
      if (!up || up->empty()) break;
      below = below.empty() ? std::string(platform::final_name(home))
                            : std::string(platform::final_name(home)) + "/" + below;
      home = *up;
    }
    std::optional<Directory> opened_home;
    if (!below.empty()) {
      auto opened = trees_.open_folder(home);
      if (!opened) return Err{opened.error()};
      opened_home = std::move(*opened);
    }
    const Directory& keeper = opened_home ? *opened_home : folder;
    auto kept = keep_version_in(keeper, below, folder, name, std::chrono::system_clock::now(), VersionWay::Move);
    if (!kept) return Err{kept.error()};
    std::string versions = platform::join_path(home, kVersionsFolderName);
    for (std::size_t start = 0; start < below.size();) {
      const std::size_t end = std::min(below.find('/', start), below.size());
      versions = platform::join_path(versions, std::string_view(below).substr(start, end - start));
      start = end + 1;
    }
    note_changed(versions);
    return {};
  }

  void remove_entry(const std::string& path, const std::string& relative, bool source_side,
                    const std::optional<models::SeenEntry>& seen) {
    // What is there now decides, described without following a link: a link
    // is removed as a link and what it points to is never touched.
    auto located = trees_.locate(path, false);
    auto found = located ? located->folder.stat(located->name, false) : Result<platform::FileStat, OsError>(
                                                                            Err{located.error()});
    if (!found) {
      // Gone already (or a folder on the way is a file now): nothing to do.
      // Anything else, such as a link on the way, is this item's error.
      if (!found.error().is_not_found() && !found.error().is(platform::ErrorKind::NotAFolder)) {
        errors_.push_back("Error deleting file " + quoted_path(path) + ": " + found.error().message());
      }
      return;
    }
    // An entry that changed since the plan was made (a file edited, a folder
    // swapped for a file or a link) is not what the user was shown would go.
    if (seen && !as_seen(*seen, *found)) {
      changed_since_preview(path);
      return;
    }
    const std::string shown = report_name(relative);
    if (found->kind == FileKind::Regular && options_.keep_versions) {
      // Kept like a replaced file, so that a file deleted by mistake can be
      // had back from the versions.
      if (auto kept = keep_deleted(path, located->folder, located->name); kept) {
        ++files_deleted_;
        ++files_completed_;
        audit_.push_back((source_side ? "[DELETED SOURCE] " : "[DELETED] ") + shown);
        note_changed(folder_of(path));
      } else if (!kept.error().is_not_found()) {
        errors_.push_back("Failed to keep a version of " + quoted_path(path) + ": " + kept.error().message());
      }
    } else if (found->kind == FileKind::Regular || found->kind == FileKind::Symlink) {
      if (auto removed = located->folder.remove_file(located->name); removed) {
        note_changed(folder_of(path));
        ++files_deleted_;
        ++files_completed_;
        audit_.push_back((source_side ? "[DELETED SOURCE] " : "[DELETED] ") + shown);
      } else if (!removed.error().is_not_found()) {
        errors_.push_back("Error deleting file " + quoted_path(path) + ": " + removed.error().message());
      }
    } else if (found->kind == FileKind::Directory) {
      // Only an empty folder goes: the run never removes content it was not
      // told to remove, so a folder that gained entries stays and says so.
      if (auto removed = located->folder.remove_directory(located->name); removed) {
        note_changed(folder_of(path));
        ++files_completed_;
        audit_.push_back((source_side ? "[DELETED SOURCE DIR] " : "[DELETED DIR] ") + shown);
      } else if (!removed.error().is_not_found()) {
        errors_.push_back("Error deleting directory " + quoted_path(path) + ": " + removed.error().message());
      }
    }
  }

  // Frees a folder's place of the file the plan saw there: the file is kept
  // among the versions when versions are kept (or the plan asks for it), else
  // removed. Says whether the place is free.
  bool clear_file_for_folder(const PlannedItem& item, const std::string& target) {
    auto located = trees_.locate(target, false);
    auto found = located ? located->folder.stat(located->name, false)
                         : Result<platform::FileStat, OsError>(Err{located.error()});
    if (!found) {
      if (found.error().is_not_found()) return true;
      fail_item("Failed to replace " + quoted_path(target) + " by a folder: " + found.error().message());
      return false;
    }
    if (!as_seen(*item.seen, *found)) {
      changed_since_preview(target);
      return false;
    }
    if (options_.keep_versions || item.keep_replaced) {
      if (auto kept = keep_deleted(target, located->folder, located->name); !kept) {
        fail_item("Failed to keep a version of " + quoted_path(target) + ": " + kept.error().message());
        return false;
      }
    } else if (auto removed = located->folder.remove_file(located->name); !removed) {
      fail_item("Error deleting file " + quoted_path(target) + ": " + removed.error().message());
      return false;
    }
    note_changed(folder_of(target));
    audit_.push_back("[REPLACED BY FOLDER] " + report_name(item.relative_path));
    return true;
  }

  // A two-way pair's record of this run, once the run went through all its
  // items (a stopped run leaves the last one as it was).
  void write_two_way_records() {
    for (const PendingTwoWayRecord& pending : plan_.two_way_records) {
      if (auto written = finish_two_way_record(pending); !written) {
        errors_.push_back("Failed to write the two-way sync record " +
                          quoted_path(two_way_record_path(pending.destination)) + ": " + written.error().message());
      }
    }
  }

  // An item's failure with its message in the errors and the audit trail.
  Outcome fail_item(std::string message) {
    audit_.push_back("[ERROR] " + message);
    errors_.push_back(std::move(message));
    return Outcome::Report;
  }

  // The entry an item would replace or delete is no longer what the plan saw:
  // the item is left out, and the entry stays as it is now.
  Outcome changed_since_preview(const std::string& path) {
    return fail_item("Changed since the preview: " + quoted_path(path));
  }

  Outcome copy_error(const std::string& source, const std::string& target, const CopyError& error) {
    if (error.is_disk_full()) {
      std::string message =
          "CRITICAL: Destination disk is full. Backup halted safely to prevent data loss. Error on " +
          quoted_path(target);
      audit_.push_back("[CRITICAL] " + message);
      errors_.push_back(std::move(message));
      return Outcome::Halt;
    }
    return fail_item("Error copying " + quoted_path(source) + ": " + error.message());
  }

  // A folder of the source made on the other side. Until the run ends it is
  // its owner's alone; then it gets the source folder's owner and
  // permission bits, once its content is written (a read-only folder could
  // not take it before).
  void make_folder(const std::string& source, const std::string& target) {
    const auto before = platform::stat_path(target, false);
    auto made = trees_.make_folder(target);
    if (!made) {
      errors_.push_back("Failed to create folder " + quoted_path(target) + ": " + made.error().message());
      return;
    }
    if (before) return;  // there already: the user's, left as it is
    note_changed(folder_of(target));
    (void)made->make_private();
    if (const auto mode = platform::stat_path(source, true); mode && mode->kind == FileKind::Directory) {
      made_folders_.push_back({target, *mode});
    }
  }

  // Gives the folders the run made their source's owner and permission bits,
  // the deepest first.
  void set_folder_modes() {
    for (auto it = made_folders_.rbegin(); it != made_folders_.rend(); ++it) {
      auto place = trees_.locate(it->first, false);
      auto set = place ? place->folder.set_folder_metadata(place->name, it->second)
                       : Result<void, OsError>(Err{place.error()});
      if (!set && !set.error().is_not_found()) {
        errors_.push_back("Failed to set the permissions of " + quoted_path(it->first) + ": " + set.error().message());
      }
    }
    made_folders_.clear();
  }

  // ---- durability

  static std::string folder_of(const std::string& path) {
    const auto parent = parent_of(path);
    return parent && !parent->empty() ? *parent : std::string(".");
  }
  static std::string versions_path(const std::string& target) {
    return platform::join_path(folder_of(target), kVersionsFolderName);
  }

  // A folder whose entries the run made, renamed or removed: flushed once
  // before the run ends, after its last change.
  void note_changed(const std::string& folder) {
    if (changed_set_.insert(folder).second) changed_folders_.push_back(folder);
  }

  // The changed folders, and the report's folder (which may lie outside the
  // run's trees) once as well.
  void flush_changed_folders(const std::string* report_folder, std::vector<std::string>& errors) {
    if (report_folder && !changed_set_.contains(*report_folder)) changed_folders_.push_back(*report_folder);
    for (const std::string& path : changed_folders_) {
      auto folder = trees_.open_folder(path);
      auto synced = folder ? folder->sync() : Result<void, OsError>(Err{folder.error()});
      // A folder removed later in the run (or replaced by a file) has
      // nothing left to flush.
      if (!synced && !synced.error().is_not_found() && !synced.error().is(platform::ErrorKind::NotAFolder)) {
        errors.push_back("Failed to flush folder " + quoted_path(path) + ": " + synced.error().message());
      }
      if (synced && hooks_.folder_flushed) hooks_.folder_flushed(path);
    }
    changed_folders_.clear();
    changed_set_.clear();
  }

  // A copy that failed before it was flushed. One whose source changed while
  // it was read is gone, and the target stays as it was: the next run copies
  // the file again.
  Outcome staged_copy_error(const std::string& source, const std::string& target, const CopyError& error) {
    if (error.kind() == CopyErrorKind::SourceChanged) {
      return fail_item("Source changed during copy: " + quoted_path(source));
    }
    return copy_error(source, target, error);
  }

  // An update whose target the plan saw as a folder: a file of the source
  // takes the place of a folder whose content earlier items removed. (A new
  // file that finds a folder at its name fails as a copy.)
  static bool replaces_folder(const PlannedItem& item) {
    return item.action == ActionKind::UpdateModified && item.dest_path && item.seen && item.seen->exists &&
           item.seen->is_dir;
  }

  // Removes the folder whose place the item's file takes. Only an empty one
  // goes: a folder that gained an entry since the plan keeps it, and the file
  // is not copied. Says whether the name is free.
  bool free_folders_place(const PlannedItem& item, Directory& folder, const std::string& name) {
    const std::string& target = *item.dest_path;
    if (auto removed = folder.remove_directory(name); !removed && !removed.error().is_not_found()) {
      fail_item("Error deleting directory " + quoted_path(target) + ": " + removed.error().message());
      return false;
    }
    note_changed(folder_of(target));
    audit_.push_back("[REPLACED BY FILE] " + report_name(item.relative_path));
    return true;
  }

  Outcome copy_entry(std::size_t index) {
    const PlannedItem& item = plan_.items[index];
    std::unique_ptr<QueuedCopy> queued = take_ahead(index);
    const std::string& source = *item.source_path;
    const std::string& target = *item.dest_path;
    auto opened = trees_.open_copy_source(source);
    if (!opened) return copy_error(source, target, CopyError::from(opened.error()));
    if (!opened->has_value()) {
      if (item.seen && item.seen->exists && !item.seen->is_dir) {
        // A file of the destination where the source now has a folder.
        if (!clear_file_for_folder(item, target)) return Outcome::Report;
      }
      make_folder(source, target);
      return Outcome::Silent;
    }
    platform::InputFile& input = **opened;

    auto place = trees_.locate(target, true);
    if (!place) {
      // The folders on the way could not be made (a file stands where one
      // should be): what the copy itself meets there is its error, "Not a
      // directory" rather than how making the folder failed.
      auto reached = trees_.locate(target, false);
      if (!reached) return copy_error(source, target, CopyError::from(reached.error()));
      place = std::move(reached);
    }
    Directory& folder = place->folder;
    const std::string& name = place->name;

    // What the plan saw at the target is what may be replaced, looked at
    // before a version is kept. A new file must find the name free: where
    // nothing else needs to look, the rename itself refuses a name taken
    // since, in one step.
    const std::optional<models::SeenEntry>& seen = item.seen;
    const bool must_be_new = seen && !seen->exists;
    std::optional<platform::FileStat> existing;
    const bool keep_versions = options_.keep_versions || item.keep_replaced;
    if ((seen && seen->exists) || keep_versions) {
      auto now = folder.stat(name, false);
      if (now) {
        existing = *now;
      } else if (!now.error().is_not_found()) {
        return copy_error(source, target, CopyError::from(now.error()));
      }
      if (seen && !as_seen(*seen, existing)) return changed_since_preview(target);
    }
    if (queued) {
      const auto now = input.stat();
      if (!now || !queued->made_from(*now, folder.self())) queued.reset();
    }
    // Later copies are written while this one is flushed.
    if (queued) write_ahead(index + 1);

    if (!queued) {
      auto staged = stage_copy(input, folder, name, cancel_for(index), hooks_.block_observer);
      if (!staged) return staged_copy_error(source, target, staged.error());
      queued = std::make_unique<QueuedCopy>(flushes_, index, folder.self(), std::move(*staged), flush_fault(target));
      write_ahead(index + 1);
    }
    if (const std::optional<CopyError>& flush_error = queued->flushed()) {
      return copy_error(source, target, *flush_error);
    }

    // The folder in the file's place goes only now that the file is whole on
    // stable storage; the rename then takes the free name, or fails if
    // something took it meanwhile.
    bool freed = false;
    if (existing && existing->kind == FileKind::Directory && replaces_folder(item)) {
      if (!free_folders_place(item, folder, name)) return Outcome::Report;
      freed = true;
    }

    // The new copy is whole on stable storage; only now is the old file kept,
    // as a second name where the file system allows, so that the name holds
    // the old file until the rename puts the new one there.
    std::optional<KeptVersion> version;
    if (keep_versions && existing && existing->kind == FileKind::Regular) {
      const auto still = folder.stat(name, false);
      if (!still || !same_file(*still, *existing) || still->size != existing->size || still->mtime != existing->mtime) {
        return changed_since_preview(target);
      }
      auto kept = keep_version_in(folder, {}, folder, name, std::chrono::system_clock::now(), VersionWay::LinkFirst);
      if (!kept) {
        // The old content must not be lost: without its version the copy
        // does not replace it.
        return fail_item("Failed to keep a version of " + quoted_path(target) + ": " + kept.error().message());
      }
        version = std::move(*kept);
      note_changed(versions_path(target));
    }

    // Once the old file has moved among the versions its name is free, and
    // it must still be free at the rename: a file put there meanwhile is
    // someone's new work. A linked version leaves the old file at its name,
    // which the rename replaces.
    const bool replace = !must_be_new && !freed && (!version || version->linked);
    auto copied = queued->copy().publish(replace);
    if (!copied) {
      if (!replace && copied.error().os && copied.error().os->is(platform::ErrorKind::AlreadyExists)) {
        // The version, if one was kept, stays among the versions: its name
        // is taken now.
        return changed_since_preview(target);
      }
      if (version) drop_version(*version, folder, name);
      return copy_error(source, target, copied.error());
    }
    note_changed(folder_of(target));

    const std::uint64_t written = *copied;
    if (hooks_.after_copy) hooks_.after_copy(target);
    if (options_.verify_copy) {
      const auto check = folder.stat(name, false);
      if (!check || check->size != written) {
        if (version) restore_version(*version, folder, name);
        return fail_item("Verification failed for " + quoted_path(target));
      }
    }
    ++files_copied_;
    ++files_completed_;
    bytes_transferred_ += written;
    bytes_completed_ += written;
    audit_.push_back("[COPIED] " + report_name(item.relative_path) + " (" + std::to_string(written) + " bytes)");
    return Outcome::Report;
  }

  double elapsed_seconds() const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1'000'000'000.0;
  }

  float percent() const {
    if (total_bytes_ > 0) {
      return static_cast<float>(bytes_completed_) / static_cast<float>(total_bytes_) * 100.0F;
    }
    if (total_files_ > 0) {
      return static_cast<float>(files_completed_) / static_cast<float>(total_files_) * 100.0F;
    }
    return 100.0F;
  }

  void report(const PlannedItem& item) {
    if (!on_progress_) return;
    BackupProgress progress;
    progress.current_file = item.relative_path;
    progress.files_completed = files_completed_;
    progress.total_files = total_files_;
    progress.bytes_completed = bytes_completed_;
    progress.total_bytes = total_bytes_;
    progress.percent = percent();
    const double elapsed = elapsed_seconds();
    progress.speed_mb_s = elapsed > 0.0 ? static_cast<double>(bytes_transferred_) / 1048576.0 / elapsed : 0.0;
    progress.is_finished = false;
    progress.message = item.reason + ": " + item.relative_path;
    on_progress_(std::move(progress));
  }

  BackupSummary finish() {
    set_folder_modes();
    const double elapsed = elapsed_seconds();
    BackupSummary summary;
    summary.success = errors_.empty();
    summary.files_copied = files_copied_;
    summary.files_deleted = files_deleted_;
    summary.bytes_transferred = bytes_transferred_;
    summary.errors = errors_;
    summary.elapsed_seconds = elapsed;
    summary.log_path = "";

    std::optional<std::string> report_folder;
    if (options_.log_path) {
      const std::string path = std::string(text::trim_white_space(*options_.log_path));
      if (!path.empty()) {
        const bool errors_only = !(options_.log_level == "all" || options_.log_level == "full_audit");
        // The report shows the run as it stood before the report itself.
        if (auto written = write_backup_log(path, summary, audit_, errors_only); written) {
          summary.log_path = path;
          report_folder = folder_of(path);
        } else {
          summary.errors.push_back("Failed to write log file to " + path + ": " + written.error().message());
        }
      }
    }
    // Every folder the run changed is flushed once, the report's among
    // them, after its last change; a failure comes after the report, as a
    // report that cannot be written does.
    flush_changed_folders(report_folder ? &*report_folder : nullptr, summary.errors);
    summary.success = summary.errors.empty();

    if (on_progress_) {
      BackupProgress last;
      last.current_file = "";
      last.files_completed = files_completed_;
      last.total_files = total_files_;
      last.bytes_completed = bytes_completed_;
      last.total_bytes = total_bytes_;
      last.percent = 100.0F;
      last.speed_mb_s = 0.0;
      last.is_finished = true;
      last.message = summary.errors.empty()
                         ? "Backup completed successfully in " + one_decimal(elapsed) + "s!"
                         : "Backup completed with " + std::to_string(summary.errors.size()) + " warning(s) in " +
                               one_decimal(elapsed) + "s";
      on_progress_(std::move(last));
    }
    return summary;
  }

  const SyncPreview& plan_;
  const std::shared_ptr<std::atomic<bool>>& cancel_flag_;
  const std::shared_ptr<std::atomic<bool>>& pause_flag_;
  const SyncAdvancedOptions& options_;
  const ProgressCallback& on_progress_;
  const ExecutionHooks& hooks_;

  const std::chrono::steady_clock::time_point start_;
  const std::uint64_t total_files_;
  const std::uint64_t total_bytes_;
  RunTrees trees_;
  std::uint64_t files_copied_ = 0;
  std::uint64_t files_deleted_ = 0;
  std::uint64_t bytes_transferred_ = 0;
  std::uint64_t files_completed_ = 0;
  std::uint64_t bytes_completed_ = 0;
  std::vector<std::string> errors_;
  std::vector<std::string> audit_;
  // With versions kept: the paths the plan deletes, whose files' versions
  // go to the nearest folder that stays.
  std::set<std::string> deleted_paths_;
  // Folders the run made, with their source's metadata, in the order made.
  std::vector<std::pair<std::string, platform::FileStat>> made_folders_;
  // Folders whose entries changed, in the order first changed.
  std::vector<std::string> changed_folders_;
  std::set<std::string> changed_set_;

  // Notes the run's temporary files; ends after every one of them is gone.
  TempJournalSession journal_session_;
  // Copies written ahead of their turns, in plan order. Declared after the
  // pool, so that they are dropped while it still runs.
  FlushPool flushes_;
  std::deque<std::unique_ptr<QueuedCopy>> ahead_;
  const std::size_t ahead_limit_;
  std::size_t turn_ = 0;             // the item whose turn it is
  std::size_t next_ahead_ = 0;       // the next item to consider writing ahead
  std::size_t resume_ahead_at_ = 0;  // no writing ahead before this item's turn
  // Checkpoints of items before this one are skipped: a flag seen while
  // writing ahead was set after they were passed.
  std::size_t skip_checks_until_ = 0;
  bool cancel_seen_ = false;  // set since a checkpoint last found it clear
  bool pause_seen_ = false;
};

}  // namespace

models::BackupSummary execute_sync_with_hooks(const models::SyncPreview& plan,
                                              const std::shared_ptr<std::atomic<bool>>& cancel_flag,
                                              const std::shared_ptr<std::atomic<bool>>& pause_flag,
                                              const SyncAdvancedOptions& options,
                                              const ProgressCallback& on_progress, const ExecutionHooks& hooks,
                                              unsigned flush_threads) {
  return Run(plan, cancel_flag, pause_flag, options, on_progress, hooks, flush_threads).execute();
}

models::BackupSummary execute_sync_advanced(const models::SyncPreview& plan,
                                            const std::shared_ptr<std::atomic<bool>>& cancel_flag,
                                            const std::shared_ptr<std::atomic<bool>>& pause_flag,
                                            const SyncAdvancedOptions& options, const ProgressCallback& on_progress) {
  return execute_sync_with_hooks(plan, cancel_flag, pause_flag, options, on_progress, ExecutionHooks{},
                                 kDefaultFlushThreads);
}

}  // namespace kova::sync_engine
