// Copying one file so that its target is either the old file or the complete
// new one, never a mix: the bytes go to a temporary file beside the target,
// which is flushed to stable storage and renamed over it. A cancellation is
// honoured between blocks, and a failure leaves the target as it was.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/temp_journal.h"
#include "platform/file_stat.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace kova::sync_engine {

// Block size of a copy; the cancel flag is looked at before each block.
inline constexpr std::size_t kCopyBlockSize = 65536;

// Prefix of the temporary file's name; the planners treat such names as the
// system's own.
inline constexpr const char* kTempFilePrefix = ".kova_tmp_";

enum class CopyErrorKind { Interrupted, StorageFull, NotFound, SourceChanged, ShortRead, Other };

// Why a copy failed: the cancel flag (kind Interrupted, text "Copy
// cancelled"), an operating-system error with its code, the source changing
// while it was read (SourceChanged), or fewer or more bytes read than the
// source's size when it was opened (ShortRead).
struct CopyError {
  std::optional<platform::OsError> os;
  CopyErrorKind own = CopyErrorKind::Interrupted;  // without os
  std::uint64_t read = 0;      // ShortRead: the bytes read
  std::uint64_t expected = 0;  // ShortRead: the source's size

  static CopyError cancelled() { return CopyError{}; }
  static CopyError from(platform::OsError error) { return CopyError{error}; }
  static CopyError source_changed() { return CopyError{std::nullopt, CopyErrorKind::SourceChanged}; }
  static CopyError short_read(std::uint64_t read, std::uint64_t expected) {
    return CopyError{std::nullopt, CopyErrorKind::ShortRead, read, expected};
  }

  CopyErrorKind kind() const;
  bool is_disk_full() const;
  std::string message() const;
};

// Called after each block with the bytes copied so far; lets a test stop a
// copy at a known point.
using BlockObserver = std::function<void(std::uint64_t bytes_copied)>;

// A copy whose bytes are in its temporary file but not yet flushed or
// renamed. Splitting the two lets a caller flush one copy while it writes the
// next; dropping it without commit removes the file. Until the flush the file
// is readable by its owner only; the flush first gives it the source's
// owner, permission bits and time.
class StagedCopy {
 public:
  StagedCopy(platform::AtomicFile file, TempNote note, std::uint64_t bytes, platform::FileStat source_before,
             std::optional<platform::FileStat> source_after)
      : note_(std::move(note)),
        file_(std::move(file)),
        bytes_(bytes),
        source_before_(source_before),
        source_after_(source_after) {}
  // Flushes to stable storage and renames over the target; the bytes written.
  Result<std::uint64_t, CopyError> commit();
  // commit() in two steps: flush() may run on another thread than the one
  // that staged the copy, publish() (the rename) after it, in the caller's
  // own order. A failure of either removes the temporary file; a refused
  // owner, mode or time fails the flush.
  Result<void, CopyError> flush();
  // With replace_existing false, a name taken since fails as AlreadyExists.
  Result<std::uint64_t, CopyError> publish(bool replace_existing = true);
  std::uint64_t bytes() const { return bytes_; }
  // The source as it was once its bytes had been read (when it could be
  // read): a copy made ahead of its turn is still the one its turn would
  // make while the source is the same file with the same size and time.
  const std::optional<platform::FileStat>& source_after() const { return source_after_; }

 private:
  TempNote note_;  // goes after the file (members end in reverse order)
  platform::AtomicFile file_;
  std::uint64_t bytes_;
  platform::FileStat source_before_;
  std::optional<platform::FileStat> source_after_;
};

// A temporary file beside target_name in folder, noted in the process's
// journal before it is made and, with its identity, once it exists.
struct NotedTemp {
  TempNote note;  // declared first: ends after the file is gone
  platform::AtomicFile file;
};
Result<NotedTemp, platform::OsError> create_noted_temp(const platform::Directory& folder,
                                                       const std::string& target_name);

// The first half of a copy between files already reached: the source opened
// for reading, the target a name in an open folder. The temporary file is
// made in that folder and is renamed within it on commit. A source whose
// size, modification or change time differ after its bytes were read from
// what they were before fails as SourceChanged (the copy may mix two
// versions); a byte count other than the size the source had at the start
// fails as ShortRead. Either way nothing is left behind.
Result<StagedCopy, CopyError> stage_copy(platform::InputFile& source, const platform::Directory& target_folder,
                                         const std::string& target_name, const std::atomic<bool>& cancel_flag,
                                         const BlockObserver& observer = {});

// The first half of copy_file_atomic: everything but the flush and rename.
Result<StagedCopy, CopyError> stage_copy(const std::string& source, const std::string& target,
                                         const std::atomic<bool>& cancel_flag, const BlockObserver& observer = {});

// Copies source to target through ".kova_tmp_{pid}_{n}" in the target's
// folder, gives the copy the source's permission bits and modification time,
// flushes it and renames it over the target. Returns the bytes written.
Result<std::uint64_t, CopyError> copy_file_atomic(const std::string& source, const std::string& target,
                                                  const std::atomic<bool>& cancel_flag,
                                                  const BlockObserver& observer = {});

// Makes copies read and write every block themselves even where the kernel
// could move the bytes (as between file systems that cannot share them), so
// that tests exercise both ways on one file system.
void use_kernel_copy_for_testing(bool on);

// Steps of a copy that a test can make fail where the system cannot be made
// to: a read that ends early, and the setting of the copy's metadata.
struct CopyFaultsForTesting {
  // Reads end (as at the end of the file) once this many bytes were copied.
  std::optional<std::uint64_t> end_of_file_at;
  // The error that setting the owner and mode, or the time, fails with.
  std::optional<platform::OsError> owner_and_permissions;
  std::optional<platform::OsError> mtime;
  // Called once a temporary file exists, before anything is written to it
  // (where a test stops the process, as a kill would).
  std::function<void()> after_temp_created;
};
// Applies to every copy of the process until it is called again with {}.
void inject_copy_faults_for_testing(const CopyFaultsForTesting& faults);

// The temporary name that the next copy will use, ".kova_tmp_{pid}_{n}";
// consumes a value of the process-wide counter.
std::string next_temp_name();

// The temporary path that the next copy to target will use; consumes a value
// of the process-wide counter.
std::string next_temp_path(const std::string& target);

// The id of the process that named a temporary file, when name has the
// form ".kova_tmp_{pid}_{n}".
std::optional<std::uint32_t> temp_file_owner(std::string_view name);

// The folder part of a path text as the copy understands it: nothing for a
// root or an empty text, "" for a bare name.
std::optional<std::string> parent_of(const std::string& path);

}  // namespace kova::sync_engine
