#include "engine/atomic_copy.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/temp_journal.h"
#include "platform/files.h"
#include "platform/files_extra.h"
#include "platform/paths.h"

namespace kova::sync_engine {
namespace {

// Shared by every run of the process; with the process id it keeps temporary
// names unique even if two copies to one folder ever overlapped.
std::atomic<std::uint64_t> temp_name_counter{1};

std::atomic<bool> kernel_copy_allowed{true};

// Test faults: read only when `faults_set` says some are.
std::atomic<bool> faults_set{false};
std::mutex faults_mutex;
CopyFaultsForTesting injected_faults;

CopyFaultsForTesting current_faults() {
  if (!faults_set.load(std::memory_order_acquire)) return {};
  const std::lock_guard lock(faults_mutex);
  return injected_faults;
}

}  // namespace

// A name already taken (a user's file of that form, or the leftover of an
// earlier process with the same id) is never replaced: the next name is
// tried. Each temporary file is noted in the process's journal before it is
// made and again, with its identity, once it exists, so that it can be told
// from a user's file after a crash at any moment.
Result<NotedTemp, platform::OsError> create_noted_temp(const platform::Directory& folder,
                                                       const std::string& target_name) {
  constexpr int kAttempts = 16;
  for (int attempt = 1;; ++attempt) {
    const std::string temp_name = next_temp_name();
    TempNote note = note_temp_intent(folder, temp_name);
    auto created = platform::AtomicFile::create_in(folder, temp_name, target_name);
    if (created.ok()) {
      if (const auto made = created->identity(); made) note_temp_identity(note, folder, *made);
      if (const auto hook = current_faults().after_temp_created) hook();
      return NotedTemp{std::move(note), std::move(*created)};
    }
    if (!created.error().is(platform::ErrorKind::AlreadyExists) || attempt == kAttempts) return Err{created.error()};
  }
}

namespace {

// The change time catches a file rewritten in place whose writer put its
// modification time back.
bool same_version(const platform::FileStat& before, const platform::FileStat& after) {
  return before.size == after.size && before.mtime == after.mtime && before.changed == after.changed;
}

}  // namespace

CopyErrorKind CopyError::kind() const {
  if (!os) return own;
  if (os->is_disk_full()) return CopyErrorKind::StorageFull;
  if (os->is_not_found()) return CopyErrorKind::NotFound;
  return CopyErrorKind::Other;
}

bool CopyError::is_disk_full() const { return kind() == CopyErrorKind::StorageFull; }

std::string CopyError::message() const {
  if (os) return os->message();
  switch (own) {
    case CopyErrorKind::SourceChanged:
      return "Source changed during copy";
    case CopyErrorKind::ShortRead:
      return "Read " + std::to_string(read) + " bytes of " + std::to_string(expected);
    default:
      return "Copy cancelled";
  }
}

namespace {

// A drive on Windows ("C:", "\\?\C:"): its root is the text with one
// separator after it, while the text alone names the drive's current folder.
bool is_drive(std::string_view head) {
  return platform::native_separator() == '\\' && head.size() >= 2 && head.back() == ':';
}

}  // namespace

std::optional<std::string> parent_of(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && platform::is_separator(path[end - 1])) --end;
  if (end == 0) return std::nullopt;  // empty text or the root itself
  if (end < path.size() && is_drive(std::string_view(path).substr(0, end))) return std::nullopt;  // "C:\"
  std::size_t cut = end;
  while (cut > 0 && !platform::is_separator(path[cut - 1])) --cut;
  if (cut == 0) return std::string();  // a bare name: its folder is the current one
  std::size_t keep = cut;
  while (keep > 1 && platform::is_separator(path[keep - 1])) --keep;
  if (keep < cut && is_drive(std::string_view(path).substr(0, keep))) ++keep;  // "C:\a": the drive's root
  return path.substr(0, keep);
}

void use_kernel_copy_for_testing(bool on) { kernel_copy_allowed.store(on); }

void inject_copy_faults_for_testing(const CopyFaultsForTesting& faults) {
  const std::lock_guard lock(faults_mutex);
  injected_faults = faults;
  faults_set.store(faults.end_of_file_at || faults.owner_and_permissions || faults.mtime || faults.after_temp_created,
                   std::memory_order_release);
}

std::string next_temp_name() {
  const std::uint64_t n = temp_name_counter.fetch_add(1);
  return kTempFilePrefix + std::to_string(platform::process_id()) + "_" + std::to_string(n);
}

std::string next_temp_path(const std::string& target) {
  const auto parent = parent_of(target);
  const std::string folder = parent && !parent->empty() ? *parent : std::string(".");
  return platform::join_path(folder, next_temp_name());
}

std::optional<std::uint32_t> temp_file_owner(std::string_view name) {
  const std::string_view prefix(kTempFilePrefix);
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto underscore = name.find('_');
  if (underscore == std::string_view::npos || underscore == 0 || underscore + 1 == name.size()) return std::nullopt;
  const auto all_digits = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::string_view pid = name.substr(0, underscore);
  if (!all_digits(pid) || !all_digits(name.substr(underscore + 1)) || pid.size() > 10) return std::nullopt;
  const std::uint64_t value = std::stoull(std::string(pid));
  if (value > 0xFFFFFFFFULL) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

Result<StagedCopy, CopyError> stage_copy(const std::string& source, const std::string& target,
                                         const std::atomic<bool>& cancel_flag, const BlockObserver& observer) {
  // Only regular files are copied: a read from a FIFO or device could block forever.
  auto input = platform::InputFile::open_regular(source);
  if (!input) return Err{CopyError::from(input.error())};
  const auto parent = parent_of(target);
  auto folder = platform::Directory::open(parent && !parent->empty() ? *parent : std::string("."));
  if (!folder) return Err{CopyError::from(folder.error())};
  return stage_copy(*input, *folder, std::string(platform::final_name(target)), cancel_flag, observer);
}

Result<StagedCopy, CopyError> stage_copy(platform::InputFile& source, const platform::Directory& target_folder,
                                         const std::string& target_name, const std::atomic<bool>& cancel_flag,
                                         const BlockObserver& observer) {
  // Taken before the bytes: what the copy must match when they are read.
  const auto source_stat = source.stat();
  if (!source_stat) return Err{CopyError::from(source_stat.error())};
  const std::optional<std::uint64_t> end_of_file_at = current_faults().end_of_file_at;

  auto temp = create_noted_temp(target_folder, target_name);
  if (!temp) return Err{CopyError::from(temp.error())};
  platform::AtomicFile* output = &temp->file;
  platform::InputFile* input = &source;

  // A file that the file system keeps in fewer bytes than its length may
  // have holes: only its data is copied, and the holes are left as holes in
  // the copy (a large sparse disk image must not be written out in full).
  // Other files are read straight through, without asking where data lies.
  const bool may_have_holes = source_stat->allocated < source_stat->size;
  platform::InputFile::DataRange data{0, may_have_holes ? 0 : ~std::uint64_t{0}};
  std::uint64_t total = 0;
  bool kernel_copy = kernel_copy_allowed.load();
  std::vector<char> buffer(kernel_copy ? 0 : kCopyBlockSize);
  const auto failed = [&](const platform::OsError& error) {
    output->discard();
    return Err{CopyError::from(error)};
  };
  for (;;) {
    if (cancel_flag.load()) {
      output->discard();
      return Err{CopyError::cancelled()};
    }
    if (end_of_file_at && total >= *end_of_file_at) break;
    if (total >= data.end) {
      auto next = input->next_data(total);
      if (!next) return failed(next.error());
      data = *next;
    }
    std::uint64_t moved = 0;
    if (total < data.start) {
      // A hole: skipped on both sides.
      if (auto skipped = output->skip_to(data.start); !skipped) return failed(skipped.error());
      if (auto sought = input->seek(data.start); !sought) return failed(sought.error());
      moved = data.start - total;
    } else if (data.start == data.end) {
      break;  // no data from here on
    } else {
      const auto block = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlockSize, data.end - total));
      if (kernel_copy) {
        auto step = output->copy_from(*input, block);
        if (step.ok()) {
          moved = *step;
        } else if (platform::is_copy_unsupported(step.error())) {
          kernel_copy = false;
          buffer.assign(kCopyBlockSize, 0);
          continue;
        } else {
          return failed(step.error());
        }
      } else {
        auto read = input->read(buffer.data(), block);
        if (!read) return failed(read.error());
        moved = *read;
        if (moved > 0) {
          if (auto written = output->write(buffer.data(), *read); !written) return failed(written.error());
        }
      }
    }
    if (moved == 0) break;
    total += moved;
    if (observer) observer(total);
  }

  // A copy that may mix two versions of the source, or that holds more or
  // fewer bytes than the source had, never replaces anything.
  const auto after = source.stat();
  if (!after) return failed(after.error());
  if (!same_version(*source_stat, *after)) {
    output->discard();
    return Err{CopyError::source_changed()};
  }
  if (total != source_stat->size) {
    output->discard();
    return Err{CopyError::short_read(total, source_stat->size)};
  }
  return StagedCopy(std::move(temp->file), std::move(temp->note), total, *source_stat, *after);
}

Result<std::uint64_t, CopyError> StagedCopy::commit() {
  if (auto flushed = flush(); !flushed) return Err{flushed.error()};
  return publish();
}

Result<void, CopyError> StagedCopy::flush() {
  // Owner, permission bits and time are set on the temporary file, so the
  // copy appears at the target complete, with all of them in place; until
  // now the file was its owner's alone. An equal time is what lets a second
  // run see the pair as settled, so a copy without it is no copy.
  const CopyFaultsForTesting faults = current_faults();
  const auto failed = [&](const platform::OsError& error) {
    file_.discard();
    return Err{CopyError::from(error)};
  };
  auto owned = faults.owner_and_permissions ? platform::IoStatus(Err{*faults.owner_and_permissions})
                                            : file_.set_owner_and_permissions(source_before_);
  if (!owned) return failed(owned.error());
  auto timed = faults.mtime ? platform::IoStatus(Err{*faults.mtime}) : file_.set_mtime(source_before_.mtime);
  if (!timed) return failed(timed.error());
  if (auto flushed = file_.flush(); !flushed) return Err{CopyError::from(flushed.error())};
  return {};
}

Result<std::uint64_t, CopyError> StagedCopy::publish(bool replace_existing) {
  if (auto renamed = file_.publish(replace_existing); !renamed) return Err{CopyError::from(renamed.error())};
  return bytes_;
}

Result<std::uint64_t, CopyError> copy_file_atomic(const std::string& source, const std::string& target,
                                                  const std::atomic<bool>& cancel_flag,
                                                  const BlockObserver& observer) {
  auto staged = stage_copy(source, target, cancel_flag, observer);
  if (!staged) return Err{staged.error()};
  return staged->commit();
}

}  // namespace kova::sync_engine
