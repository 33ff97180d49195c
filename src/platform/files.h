// Reading and writing whole files with interrupted calls and short transfers
// handled in one place, and the one recipe for replacing a file atomically:
// write a temporary file beside the target, flush it to stable storage, rename
// it over the target. Used by the copy, profile files and downloads alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_stat.h"
#include "platform/native_handle.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace kova::platform {

using IoStatus = Result<void, OsError>;

// A file opened for reading.
class InputFile {
 public:
  static Result<InputFile, OsError> open(const std::string& path);
  // Opens only a regular file: a FIFO, socket or device fails as NotRegularFile
  // without blocking, decided on the opened file itself (no race with a stat
  // made before the open).
  static Result<InputFile, OsError> open_regular(const std::string& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Reads up to size bytes; 0 at the end of the file.
  Result<std::size_t, OsError> read(void* buffer, std::size_t size);
  Result<FileStat, OsError> stat() const;
  NativeHandle native_handle() const { return handle_; }

  // Where the file holds data at or after offset: [start, end). A hole (a
  // range the file system keeps no blocks for, read as zeros) lies before
  // start; end is where the next hole begins. start == end: no data from
  // offset on (the rest, if any, is a hole up to the end of the file). A
  // file system that keeps no holes gives the rest of the file as data.
  struct DataRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
  };
  Result<DataRange, OsError> next_data(std::uint64_t offset) const;
  // Moves the read position.
  IoStatus seek(std::uint64_t offset);

 private:
  friend class Directory;
  explicit InputFile(NativeHandle fd) : handle_(fd) {}
  // Takes over a descriptor opened non-blocking (a failed open's -1 gives
  // its error) and keeps it only when it is a regular file.
  static Result<InputFile, OsError> adopt_regular(NativeHandle fd);
  NativeHandle handle_ = kNoHandle;
};

// A file being written under a temporary name beside its target. Nothing is
// visible at the target until commit() succeeds; a file that is neither
// committed nor kept is removed when the object goes away.
class AtomicFile {
 public:
  // Creates temp_path exclusively (it must not exist) for writing.
  static Result<AtomicFile, OsError> create(std::string temp_path, std::string target_path);
  // The same inside an open folder: temp_name and target_name are names of
  // its entries, and the file is renamed within that folder, wherever the
  // folder is reached from and whatever happens to the path that led there.
  // On POSIX the file is readable by its owner only (0600) until its own
  // permission bits are given to it (set_owner_and_permissions).
  static Result<AtomicFile, OsError> create_in(const Directory& folder, std::string temp_name,
                                               std::string target_name);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Writes all bytes (short writes and interruptions retried).
  IoStatus write(const void* data, std::size_t size);

  // Moves up to size bytes from the input's current offset inside the kernel
  // where the file systems allow it; the number moved, 0 at the end of the
  // input. An error of kind "not supported" means: copy with read and write.
  Result<std::size_t, OsError> copy_from(InputFile& input, std::size_t size);

  // Continues writing at offset, leaving what lies between unwritten: a
  // hole where the file system keeps holes (zeros otherwise). The file is at
  // least offset bytes long afterwards.
  IoStatus skip_to(std::uint64_t offset);

  // Gives the file the owner, group and permission word of `source`. POSIX:
  // the owner and group where this process may set them (root); where it
  // may not, the set-user-ID and set-group-ID bits are left off, so a copy
  // never hands its new owner's rights to those who run it. A refused mode
  // is the error. Windows: the attribute word (no owner is carried).
  IoStatus set_owner_and_permissions(const FileStat& source);
  IoStatus set_mtime(Timestamp mtime);
  // The temporary file's identity.
  Result<EntryIdentity, OsError> identity() const;

  // Flushes to stable storage, closes and renames over the target. On failure
  // the temporary file is removed and the target is untouched.
  IoStatus commit();
  // The two halves of commit(), for a caller that flushes several files at
  // once on other threads and renames them one by one in its own order.
  // flush() writes the file to stable storage and closes it; publish() then
  // renames it over the target. Either removes the temporary file when it
  // fails. One thread at a time may use the object.
  IoStatus flush();
  // With replace_existing false, the rename takes the target's name only
  // while nothing stands there, in one step where the file system allows
  // it; otherwise it fails as AlreadyExists and the temporary file is removed.
  IoStatus publish(bool replace_existing = true);
  // Closes and removes the temporary file.
  void discard();

  const std::string& temp_path() const { return temp_path_; }
  const std::string& target_path() const { return target_path_; }

 private:
  AtomicFile(NativeHandle fd, NativeHandle folder_fd, std::string temp_path, std::string target_path);
  void release_folder();
  NativeHandle handle_ = kNoHandle;
  NativeHandle folder_fd_;  // what the two names are relative to; owned unless it is the working folder
  std::string temp_path_;
  std::string target_path_;
  // Windows keeps the temporary file open from flush() to the rename, and
  // sets its read-only attribute only once the data are flushed.
  bool flushed_ = false;
  bool read_only_ = false;
};

// True when copy_from's error means the kernel cannot move these bytes itself.
bool is_copy_unsupported(const OsError& error);

// Writes a whole file atomically (temporary file beside it named by the caller,
// flushed, renamed into place).
IoStatus write_file_atomically(const std::string& target_path, const std::string& temp_path,
                               std::string_view content);

// The process id, for temporary names. Kept once read (a child made by
// fork() reads its own).
std::uint32_t process_id();

// The wall clock as file systems read it to stamp a new entry: a file made
// after this call has a birth time no earlier than the value returned.
Timestamp file_clock_now();

}  // namespace kova::platform
