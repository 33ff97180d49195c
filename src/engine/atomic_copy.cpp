#include "engine/atomic_copy.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/files.h"
#include "platform/files_extra.h"
#include "platform/paths.h"

namespace kova::sync_engine {
namespace {

// Shared by every run of the process; with the process id it keeps temporary
// names unique even if two copies to one folder ever overlapped.
std::atomic<std::uint64_t> temp_name_counter{1};

// The exclusive create refuses a leftover of an earlier process that had the
// same id; such a file belongs to no live copy, so it is replaced.
Result<platform::AtomicFile, platform::OsError> create_temp(const platform::Directory& folder,
                                                            const std::string& temp_name,
                                                            const std::string& target_name) {
  auto created = platform::AtomicFile::create_in(folder, temp_name, target_name);
  if (created.ok() || created.error().code != EEXIST) return created;
  (void)folder.remove_file(temp_name);
  return platform::AtomicFile::create_in(folder, temp_name, target_name);
}

bool same_version(const platform::FileStat& before, const platform::FileStat& after) {
  return before.size == after.size && before.mtime == after.mtime;
}

}  // namespace

CopyErrorKind CopyError::kind() const {
  if (!os) return CopyErrorKind::Interrupted;
  if (os->is_disk_full()) return CopyErrorKind::StorageFull;
  if (os->is_not_found()) return CopyErrorKind::NotFound;
  return CopyErrorKind::Other;
}

bool CopyError::is_disk_full() const { return kind() == CopyErrorKind::StorageFull; }

std::string CopyError::message() const { return os ? os->message() : std::string("Copy cancelled"); }

std::optional<std::string> parent_of(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && platform::is_separator(path[end - 1])) --end;
  if (end == 0) return std::nullopt;  // empty text or the root itself
  std::size_t cut = end;
  while (cut > 0 && !platform::is_separator(path[cut - 1])) --cut;
  if (cut == 0) return std::string();  // a bare name: its folder is the current one
  std::size_t keep = cut;
  while (keep > 1 && platform::is_separator(path[keep - 1])) --keep;
  return path.substr(0, keep);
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
  const std::string temp_name = next_temp_name();
  // Taken before the bytes: a source that changes during the copy then looks
  // newer than its copy, and the next run copies it again.
  const auto source_stat = source.stat();

  auto output = create_temp(target_folder, temp_name, target_name);
  if (!output) return Err{CopyError::from(output.error())};
  platform::InputFile* input = &source;

  std::uint64_t total = 0;
  bool kernel_copy = true;
  std::vector<char> buffer;
  for (;;) {
    if (cancel_flag.load()) {
      output->discard();
      return Err{CopyError::cancelled()};
    }
    std::size_t moved = 0;
    if (kernel_copy) {
      auto step = output->copy_from(*input, kCopyBlockSize);
      if (step.ok()) {
        moved = *step;
      } else if (platform::is_copy_unsupported(step.error())) {
        kernel_copy = false;
        buffer.assign(kCopyBlockSize, 0);
        continue;
      } else {
        output->discard();
        return Err{CopyError::from(step.error())};
      }
    } else {
      auto read = input->read(buffer.data(), buffer.size());
      if (!read) {
        output->discard();
        return Err{CopyError::from(read.error())};
      }
      moved = *read;
      if (moved > 0) {
        if (auto written = output->write(buffer.data(), moved); !written) {
          output->discard();
          return Err{CopyError::from(written.error())};
        }
      }
    }
    if (moved == 0) break;
    total += moved;
    if (observer) observer(total);
  }

  // Permission bits and the modification time are set on the temporary file,
  // so the copy appears at the target complete, with both already in place.
  // An equal time is what lets a second run see the pair as settled.
  bool changed = false;
  std::optional<platform::FileStat> source_after;
  if (source_stat.ok()) {
    (void)output->set_permissions(source_stat->permissions);
    (void)output->set_mtime(source_stat->mtime);
    const auto after = source.stat();
    changed = after.ok() && !same_version(*source_stat, *after);
    if (after.ok()) source_after = *after;
  }
  return StagedCopy(std::move(*output), total, changed, source_after);
}

Result<std::uint64_t, CopyError> StagedCopy::commit() {
  if (auto flushed = flush(); !flushed) return Err{flushed.error()};
  return publish();
}

Result<void, CopyError> StagedCopy::flush() {
  if (auto flushed = file_.flush(); !flushed) return Err{CopyError::from(flushed.error())};
  return {};
}

Result<std::uint64_t, CopyError> StagedCopy::publish() {
  if (auto renamed = file_.publish(); !renamed) return Err{CopyError::from(renamed.error())};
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
