#include "engine/atomic_copy.h"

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
Result<platform::AtomicFile, platform::OsError> create_temp(const std::string& temp_path,
                                                            const std::string& target) {
  auto created = platform::AtomicFile::create(temp_path, target);
  if (created.ok() || created.error().code != EEXIST) return created;
  (void)platform::remove_file(temp_path);
  return platform::AtomicFile::create(temp_path, target);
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

std::string next_temp_path(const std::string& target) {
  const std::uint64_t n = temp_name_counter.fetch_add(1);
  const auto parent = parent_of(target);
  const std::string folder = parent && !parent->empty() ? *parent : std::string(".");
  return platform::join_path(folder, kTempFilePrefix + std::to_string(platform::process_id()) + "_" +
                                         std::to_string(n));
}

Result<StagedCopy, CopyError> stage_copy(const std::string& source, const std::string& target,
                                         const std::atomic<bool>& cancel_flag, const BlockObserver& observer) {
  const std::string temp_path = next_temp_path(target);

  // Only regular files are copied: a read from a FIFO or device could block forever.
  auto input = platform::InputFile::open_regular(source);
  if (!input) return Err{CopyError::from(input.error())};
  // Taken before the bytes: a source that changes during the copy then looks
  // newer than its copy, and the next run copies it again.
  const auto source_stat = input->stat();

  auto output = create_temp(temp_path, target);
  if (!output) return Err{CopyError::from(output.error())};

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
  if (source_stat.ok()) {
    (void)output->set_permissions(source_stat->permissions);
    (void)output->set_mtime(source_stat->mtime);
  }
  return StagedCopy(std::move(*output), total);
}

Result<std::uint64_t, CopyError> StagedCopy::commit() {
  if (auto committed = file_.commit(); !committed) return Err{CopyError::from(committed.error())};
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
