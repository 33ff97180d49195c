// Work below an open folder without ever following a symbolic link. Linux
// 5.6 and later resolve a whole relative path confined to the folder in one
// openat2 call; where that call is missing (ENOSYS) or refused by a sandbox's
// system-call filter (EPERM), the names are opened one at a time with
// O_NOFOLLOW, which fails on a link just the same.
#include "platform/file_stat.h"
#include "platform/files.h"
#include "platform/posix/fd_io.h"
#include "platform/posix/stat_conversion.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

namespace kova::platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Whether openat2 may be tried; cleared for good once the kernel or a
// sandbox shows that it is not available.
std::atomic<bool> kernel_resolution{true};
std::atomic<bool> forced_one_by_one{false};

// The names of a relative path, empty ones and "." left out. A ".." would
// lead out of the folder (or back into it by a way the plan never meant), so
// it is refused as the kernel refuses an escape: EXDEV.
int split_names(std::string_view relative, std::vector<std::string>& names) {
  names.clear();
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view name = relative.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") return EXDEV;
    names.emplace_back(name);
  }
  return 0;
}

int openat2_retrying(int dir_fd, const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}

// Opens one name of a folder without following a link there. Asked for a
// folder, the kernel reports a link as "not a directory"; it is told apart
// here so that a link reads as a link (ELOOP) on both ways of resolving.
int open_name(int dir_fd, const std::string& name, int flags) {
  const int fd = posix::open_at_retrying(dir_fd, name.c_str(), flags | O_NOFOLLOW);
  if (fd >= 0 || errno != ENOTDIR || (flags & O_DIRECTORY) == 0) return fd;
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    errno = ELOOP;
  } else {
    errno = ENOTDIR;
  }
  return -1;
}

// Opens the names one at a time: every folder on the way with O_NOFOLLOW |
// O_DIRECTORY, the last one with `last_flags | O_NOFOLLOW`. Returns the
// descriptor, or -1 with errno set.
int open_one_by_one(int dir_fd, const std::vector<std::string>& names, int last_flags) {
  if (names.empty()) return posix::open_at_retrying(dir_fd, ".", last_flags);  // the folder itself
  int current = dir_fd;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    const int next = open_name(current, names[i], last ? last_flags : kFolderFlags);
    const int saved = errno;
    if (current != dir_fd) ::close(current);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    current = next;
  }
  return current;
}

// Opens relative below dir_fd with flags, no link followed anywhere.
int open_beneath_fd(int dir_fd, std::string_view relative, int flags) {
  thread_local std::vector<std::string> names;
  if (const int error = split_names(relative, names); error != 0) {
    errno = error;
    return -1;
  }
  if (kernel_resolution.load(std::memory_order_relaxed) && !forced_one_by_one.load(std::memory_order_relaxed)) {
    const std::string path = relative.empty() ? std::string(".") : std::string(relative);
    const int fd = openat2_retrying(dir_fd, path, flags);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    if (errno == ENOSYS) {
      kernel_resolution.store(false, std::memory_order_relaxed);
      return open_one_by_one(dir_fd, names, flags);
    }
    // EPERM: a system-call filter, or a real refusal of this open. The walk
    // by names tells them apart; if it works, the filter is what said no.
    const int fd_by_names = open_one_by_one(dir_fd, names, flags);
    if (fd_by_names >= 0) kernel_resolution.store(false, std::memory_order_relaxed);
    return fd_by_names;
  }
  return open_one_by_one(dir_fd, names, flags);
}

constexpr int kInputFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

}  // namespace

void resolve_names_one_by_one_for_testing(bool on) { forced_one_by_one.store(on); }

Result<Directory, OsError> Directory::open_beneath(std::string_view relative) const {
  const int fd = open_beneath_fd(handle_, relative, kFolderFlags);
  if (fd < 0) return Err{last_os_error()};
  return Directory(fd, nullptr, FileStat{});  // its metadata is read when first asked for
}

Result<Directory, OsError> Directory::make_beneath(std::string_view relative) const {
  // Usually the folders are there already: one resolution call.
  if (auto existing = open_beneath(relative);
      existing || (existing.error().code != ENOENT && existing.error().code != ENOTDIR))
    return existing;

  std::vector<std::string> names;
  if (const int error = split_names(relative, names); error != 0) return Err{OsError{error}};
  int current = handle_;
  for (std::size_t i = 0; i < names.size(); ++i) {
    int next = open_name(current, names[i], kFolderFlags);
    if (next < 0 && errno == ENOENT) {
      // Made here, or by someone else meanwhile: open what is there now.
      if (::mkdirat(current, names[i].c_str(), 0777) == 0 || errno == EEXIST) {
        next = open_name(current, names[i], kFolderFlags);
      }
    }
    const int saved = errno;
    if (current != handle_) ::close(current);
    if (next < 0) {
      // As mkdir -p says it: something in the way is "not a folder", and the
      // folder to make itself "exists" already as something else.
      return Err{OsError{i + 1 == names.size() && saved == ENOTDIR ? EEXIST : saved}};
    }
    current = next;
  }
  if (current == handle_) return open_beneath(relative);  // no names: the folder itself
  return Directory(current, nullptr, FileStat{});
}

Result<InputFile, OsError> Directory::open_regular_beneath(std::string_view relative) const {
  return InputFile::adopt_regular(open_beneath_fd(handle_, relative, kInputFlags));
}

Result<InputFile, OsError> Directory::open_regular(std::string_view name) const {
  const std::string child(name);
  return InputFile::adopt_regular(posix::open_at_retrying(handle_, child.c_str(), kInputFlags | O_NOFOLLOW));
}

Result<void, OsError> Directory::remove_file(std::string_view name) const {
  const std::string child(name);
  if (::unlinkat(handle_, child.c_str(), 0) != 0) return Err{last_os_error()};
  return {};
}

Result<void, OsError> Directory::remove_directory(std::string_view name) const {
  const std::string child(name);
  if (::unlinkat(handle_, child.c_str(), AT_REMOVEDIR) != 0) return Err{last_os_error()};
  return {};
}

Result<void, OsError> Directory::rename(std::string_view name, const Directory& to, std::string_view to_name) const {
  const std::string from_child(name);
  const std::string to_child(to_name);
  if (::renameat(handle_, from_child.c_str(), to.handle_, to_child.c_str()) != 0) return Err{last_os_error()};
  return {};
}

Result<void, OsError> Directory::link(std::string_view name, const Directory& to, std::string_view to_name) const {
  const std::string from_child(name);
  const std::string to_child(to_name);
  if (::linkat(handle_, from_child.c_str(), to.handle_, to_child.c_str(), 0) != 0) return Err{last_os_error()};
  return {};
}

Result<void, OsError> Directory::sync() const {
  int result;
  do {
    result = ::fsync(handle_);
  } while (result != 0 && errno == EINTR);
  // A file system that keeps no folder to flush (some FUSE ones) says so;
  // there is nothing more to make durable.
  if (result != 0 && errno != EINVAL && errno != EROFS) return Err{last_os_error()};
  return {};
}

Result<void, OsError> Directory::make_private() const {
  if (::fchmod(handle_, 0700) != 0) return Err{last_os_error()};
  return {};
}

Result<void, OsError> Directory::set_folder_metadata(std::string_view name, const FileStat& source) const {
  const std::string child(name);
  const int fd = posix::open_at_retrying(handle_, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err{last_os_error()};
  auto set = posix::set_owner_and_mode(fd, source);
  ::close(fd);
  return set;
}

std::size_t Directory::max_name_length() const {
  const long limit = ::fpathconf(handle_, _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : static_cast<std::size_t>(NAME_MAX);
}

}  // namespace kova::platform
