#include "platform/files.h"

#include "platform/posix/fd_io.h"
#include "platform/posix/stat_conversion.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

namespace kova::platform {
namespace {

IoStatus ok() { return {}; }

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

// ---- InputFile

Result<InputFile, OsError> InputFile::open(const std::string& path) {
  const int fd = posix::open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Err{last_os_error()};
  return InputFile(fd);
}

Result<InputFile, OsError> InputFile::open_regular(const std::string& path) {
  // Non-blocking, so that opening a FIFO with no writer returns at once.
  return adopt_regular(posix::open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

Result<InputFile, OsError> InputFile::adopt_regular(int fd) {
  if (fd < 0) return Err{last_os_error()};
  InputFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err{last_os_error()};
  if (!S_ISREG(st.st_mode)) return Err{OsError{EINVAL}};
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Err{last_os_error()};
  return file;
}

InputFile::InputFile(InputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close_quietly(handle_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

InputFile::~InputFile() { close_quietly(handle_); }

Result<std::size_t, OsError> InputFile::read(void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(handle_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Err{last_os_error()};
  }
}

Result<FileStat, OsError> InputFile::stat() const {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) return Err{last_os_error()};
  return posix::to_file_stat(st);
}

Result<InputFile::DataRange, OsError> InputFile::next_data(std::uint64_t offset) const {
  constexpr auto kToTheEnd = ~std::uint64_t{0};
  // SEEK_DATA and SEEK_HOLE move the shared read position; the caller's is
  // put back before returning.
  const off_t here = ::lseek(handle_, 0, SEEK_CUR);
  DataRange range{offset, kToTheEnd};
  const off_t data = ::lseek(handle_, static_cast<off_t>(offset), SEEK_DATA);
  if (data < 0) {
    if (errno == ENXIO) {
      // No data from offset on: a hole up to the end of the file, or the end.
      struct stat st {};
      if (::fstat(handle_, &st) != 0) return Err{last_os_error()};
      const auto size = static_cast<std::uint64_t>(st.st_size);
      range.start = range.end = std::max(size, offset);
    }
    // Anything else: a file system that cannot tell; all of it is data.
  } else {
    range.start = static_cast<std::uint64_t>(data);
    const off_t hole = ::lseek(handle_, data, SEEK_HOLE);
    if (hole >= 0) range.end = static_cast<std::uint64_t>(hole);
  }
  if (here >= 0) (void)::lseek(handle_, here, SEEK_SET);
  return range;
}

IoStatus InputFile::seek(std::uint64_t offset) {
  if (::lseek(handle_, static_cast<off_t>(offset), SEEK_SET) < 0) return Err{last_os_error()};
  return ok();
}

// ---- AtomicFile

AtomicFile::AtomicFile(int fd, int folder_fd, std::string temp_path, std::string target_path)
    : handle_(fd), folder_fd_(folder_fd), temp_path_(std::move(temp_path)), target_path_(std::move(target_path)) {}

Result<AtomicFile, OsError> AtomicFile::create(std::string temp_path, std::string target_path) {
  const int fd = posix::open_retrying(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return Err{last_os_error()};
  return AtomicFile(fd, AT_FDCWD, std::move(temp_path), std::move(target_path));
}

Result<AtomicFile, OsError> AtomicFile::create_in(const Directory& folder, std::string temp_name,
                                                  std::string target_name) {
  // The file keeps its own handle on the folder, so it can be committed or
  // removed after the caller's handle is gone.
  const int folder_fd = ::fcntl(folder.handle_, F_DUPFD_CLOEXEC, 0);
  if (folder_fd < 0) return Err{last_os_error()};
  const int fd = posix::open_at_retrying(folder_fd, temp_name.c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const OsError error = last_os_error();
    ::close(folder_fd);
    return Err{error};
  }
  return AtomicFile(fd, folder_fd, std::move(temp_name), std::move(target_name));
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      folder_fd_(std::exchange(other.folder_fd_, AT_FDCWD)),
      temp_path_(std::move(other.temp_path_)),
      target_path_(std::move(other.target_path_)) {
  other.temp_path_.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    handle_ = std::exchange(other.handle_, -1);
    folder_fd_ = std::exchange(other.folder_fd_, AT_FDCWD);
    temp_path_ = std::move(other.temp_path_);
    target_path_ = std::move(other.target_path_);
    other.temp_path_.clear();
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

IoStatus AtomicFile::write(const void* data, std::size_t size) { return posix::write_all(handle_, data, size); }

Result<std::size_t, OsError> AtomicFile::copy_from(InputFile& input, std::size_t size) {
  for (;;) {
    const ssize_t n = ::copy_file_range(input.native_handle(), nullptr, handle_, nullptr, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Err{last_os_error()};
  }
}

bool is_copy_unsupported(const OsError& error) {
  return error.code == EXDEV || error.code == EINVAL || error.code == ENOSYS || error.code == EOPNOTSUPP ||
         error.code == EBADF || error.code == EPERM;
}

IoStatus AtomicFile::skip_to(std::uint64_t offset) {
  // Extending the length leaves the skipped range unallocated; a file that
  // ends in a hole gets its full length this way too.
  if (::ftruncate(handle_, static_cast<off_t>(offset)) != 0) return Err{last_os_error()};
  if (::lseek(handle_, static_cast<off_t>(offset), SEEK_SET) < 0) return Err{last_os_error()};
  return ok();
}

Result<EntryIdentity, OsError> AtomicFile::identity() const { return posix::identity_at(handle_, "", AT_EMPTY_PATH); }

IoStatus AtomicFile::set_owner_and_permissions(const FileStat& source) {
  return posix::set_owner_and_mode(handle_, source);
}

IoStatus AtomicFile::set_mtime(Timestamp mtime) {
  const timespec times[2] = {{0, UTIME_OMIT}, {mtime.seconds, static_cast<long>(mtime.nanoseconds)}};
  if (::futimens(handle_, times) != 0) return Err{last_os_error()};
  return ok();
}

IoStatus AtomicFile::commit() {
  if (auto flushed = flush(); !flushed) return flushed;
  return publish();
}

IoStatus AtomicFile::flush() {
  if (handle_ < 0) return Err{OsError{EBADF}};
  if (::fsync(handle_) != 0) {
    const OsError error = last_os_error();
    discard();
    return Err{error};
  }
  const int fd = std::exchange(handle_, -1);
  if (::close(fd) != 0 && errno != EINTR) {
    const OsError error = last_os_error();
    discard();
    return Err{error};
  }
  return ok();
}

namespace {

// Renames from over to unless something stands at to (EEXIST). One call
// where the file system has it; else a hard link, which fails on an existing
// name just the same; a file system with neither (FAT) is asked first, which
// leaves a moment between the look and the rename.
int rename_without_replacing(int folder_fd, const char* from, const char* to) {
  if (::renameat2(folder_fd, from, folder_fd, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  if (::linkat(folder_fd, from, folder_fd, to, 0) == 0) {
    (void)::unlinkat(folder_fd, from, 0);
    return 0;
  }
  if (errno == EEXIST) return -1;
  struct stat st {};
  if (::fstatat(folder_fd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return ::renameat(folder_fd, from, folder_fd, to);
}

}  // namespace

IoStatus AtomicFile::publish(bool replace_existing) {
  if (handle_ >= 0 || temp_path_.empty()) return Err{OsError{EBADF}};  // not flushed, or gone
  const int renamed = replace_existing
                          ? ::renameat(folder_fd_, temp_path_.c_str(), folder_fd_, target_path_.c_str())
                          : rename_without_replacing(folder_fd_, temp_path_.c_str(), target_path_.c_str());
  if (renamed != 0) {
    const OsError error = last_os_error();
    discard();
    return Err{error};
  }
  temp_path_.clear();
  release_folder();
  return ok();
}

void AtomicFile::discard() {
  close_quietly(std::exchange(handle_, -1));
  if (!temp_path_.empty()) {
    ::unlinkat(folder_fd_, temp_path_.c_str(), 0);
    temp_path_.clear();
  }
  release_folder();
}

void AtomicFile::release_folder() {
  if (folder_fd_ >= 0) ::close(folder_fd_);
  folder_fd_ = AT_FDCWD;
}

namespace {

// The process id as last read; 0 until read, and again in a child after
// fork() (getpid() is a system call, and a copy asks for it several times).
std::atomic<std::uint32_t> cached_process_id{0};

void forget_process_id() { cached_process_id.store(0, std::memory_order_relaxed); }

}  // namespace

std::uint32_t process_id() {
  // Registered before anything is kept, so no child can inherit a kept id
  // unnoticed; where it cannot be registered nothing is kept.
  static const bool forgotten_in_children = ::pthread_atfork(nullptr, nullptr, &forget_process_id) == 0;
  if (!forgotten_in_children) return static_cast<std::uint32_t>(::getpid());
  std::uint32_t id = cached_process_id.load(std::memory_order_relaxed);
  if (id == 0) {
    id = static_cast<std::uint32_t>(::getpid());
    cached_process_id.store(id, std::memory_order_relaxed);
  }
  return id;
}

Timestamp file_clock_now() {
  // File systems stamp entries from the coarse clock, which may lag the
  // precise one by a tick.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return {now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec)};
}

}  // namespace kova::platform
