/*
 * Opens a folder by path, checks through the opened handle that the effective user owns it and
 * that neither group nor others may write to it, and then reaches every entry relative to that
 * handle without following links. PrivateFolder owns the O_PATH descriptor made by open, and each
 * entry call passes it to an *at system call, so renaming or replacing the path afterwards does
 * not redirect those calls. LockedFile owns a descriptor made by create_locked or lock_if_free and
 * holds a flock lock until that descriptor is closed. remove_locked takes the LockedFile back to
 * check that the name still leads to that same file.
 */
#include "platform/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "platform/files_extra.h"
#include "platform/posix/fd_io.h"

namespace kova::platform {
namespace {

// Reads errno only when the call failed, so it must be called straight after the system call whose
// return it is given.
IoStatus status_of(int rc) {
  if (rc == 0) return {};
  return Err{last_os_error()};
}

PrivateFolderError system_error(OsError error) { return {PrivateFolderError::Kind::System, error}; }

}  // namespace

// ---- PrivateFolder

Result<PrivateFolder, PrivateFolderError> PrivateFolder::open(const std::string& path) {
  // Parents are made as ordinary folders; only the last component gets mode 0700 and the checks
  // below.
  const std::string parent = std::filesystem::path(path).parent_path().string();
  if (!parent.empty()) {
    if (auto made = create_directories(parent); !made) return Err{system_error(made.error())};
  }
  // An existing entry is not an error here, because whatever stands at the path is judged after
  // opening. The umask can narrow 0700 but never widen it.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Err{system_error(last_os_error())};

  // O_PATH: judged even when it is a folder that this user may not read.
  const int fd = posix::open_retrying(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err{system_error(last_os_error())};
  // The descriptor is wrapped before the checks so that every early return below closes it through
  // the destructor.
  PrivateFolder folder(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err{system_error(last_os_error())};
  // With O_PATH and O_NOFOLLOW, a link at the path is opened as the link itself, so it shows up
  // here instead of being followed.
  if (S_ISLNK(st.st_mode)) return Err{system_error(OsError{ELOOP})};
  if (!S_ISDIR(st.st_mode)) return Err{system_error(OsError{EEXIST})};
  if (st.st_uid != ::geteuid()) return Err{PrivateFolderError{PrivateFolderError::Kind::NotOwned, {}}};
  // Read and search bits for others are allowed; only write bits fail. For example, mode 0755 is
  // taken and 0775 is refused as OpenToOthers.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Err{PrivateFolderError{PrivateFolderError::Kind::OpenToOthers, {}}};
  }
  return folder;
}

// Leaving -1 in the source keeps its destructor from closing the handle that now belongs here.
PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this != &other) {
    // The old handle is closed before taking the new one; a self-move is skipped so it never
    // closes its own handle.
    if (handle_ >= 0) ::close(handle_);
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

PrivateFolder::~PrivateFolder() {
  if (handle_ >= 0) ::close(handle_);
}

Result<OutputFile, OsError> PrivateFolder::open_file(std::string_view name, OpenMode mode) const {
  // O_NOFOLLOW makes a link at the name fail with ELOOP instead of being written through.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY |
                    (mode == OpenMode::Append ? O_APPEND : O_TRUNC);
  // The 0666 mode is narrowed by the process umask.
  const int fd = posix::open_at_retrying(handle_, std::string(name).c_str(), flags, 0666);
  if (fd < 0) return Err{last_os_error()};
  return OutputFile(fd);
}

IoStatus PrivateFolder::remove_file(std::string_view name) const {
  return status_of(::unlinkat(handle_, std::string(name).c_str(), 0));
}

IoStatus PrivateFolder::rename(std::string_view from, std::string_view to) const {
  return status_of(::renameat(handle_, std::string(from).c_str(), handle_, std::string(to).c_str()));
}

bool PrivateFolder::contains(std::string_view name) const {
  struct stat st {};
  // Because links are not followed, a dangling link still counts as present; any failure,
  // including a permission failure, reads as absent.
  return ::fstatat(handle_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<std::vector<std::string>, OsError> PrivateFolder::names() const {
  // A handle opened with O_PATH cannot be read, so a readable descriptor to the same folder is
  // opened through it.
  const int fd = posix::open_at_retrying(handle_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err{last_os_error()};
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    const OsError error = last_os_error();
    ::close(fd);
    return Err{error};
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on error, so errno is cleared before each call and
    // checked afterwards to tell the two apart.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) return Err{OsError{error}};
  return names;
}

namespace {

// Takes the lock without waiting; false when another open file holds it.
bool try_lock(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// Device and inode together identify a file, because an inode number alone may repeat across file
// systems.
bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

Result<LockedFile, OsError> PrivateFolder::create_locked(std::string_view name) const {
  // O_EXCL makes the call fail with EEXIST when anything already stands at the name, including a
  // link.
  const int fd = posix::open_at_retrying(handle_, std::string(name).c_str(),
                                         O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                         0600);
  if (fd < 0) return Err{last_os_error()};
  // Wrapping the descriptor first means a failed lock closes it on return.
  LockedFile file(fd);
  if (!try_lock(fd)) {
    const OsError error = last_os_error();
    (void)::unlinkat(handle_, std::string(name).c_str(), 0);
    return Err{error};
  }
  return file;
}

Result<std::optional<LockedFile>, OsError> PrivateFolder::lock_if_free(std::string_view name) const {
  const std::string child(name);
  const int fd =
      posix::open_at_retrying(handle_, child.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Err{last_os_error()};
  LockedFile file(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return Err{last_os_error()};
  if (!S_ISREG(opened.st_mode)) return Err{OsError{EINVAL}};
  if (!try_lock(fd)) {
    // A lock held elsewhere is the ordinary busy case and yields an empty optional, not an error.
    if (errno == EWOULDBLOCK) return std::optional<LockedFile>{};
    return Err{last_os_error()};
  }
  // The holder may have removed it just before letting go of the lock.
  struct stat now {};
  // Comparing the opened inode with what the name leads to now catches a file that was unlinked or
  // replaced between open and lock. In either case nothing is returned, and the descriptor closes
  // with file.
  if (::fstatat(handle_, child.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_inode(opened, now)) {
    return std::optional<LockedFile>{};
  }
  return std::optional<LockedFile>{std::move(file)};
}

IoStatus PrivateFolder::remove_locked(std::string_view name, const LockedFile& file) const {
  const std::string child(name);
  struct stat held {};
  struct stat now {};
  if (::fstat(file.handle_, &held) != 0) return Err{last_os_error()};
  if (::fstatat(handle_, child.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return Err{last_os_error()};
  // A different file now at the name is left in place and reported as ENOENT.
  if (!same_inode(held, now)) return Err{OsError{ENOENT}};
  return status_of(::unlinkat(handle_, child.c_str(), 0));
}

// ---- LockedFile

LockedFile::LockedFile(LockedFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

LockedFile::~LockedFile() {
  if (handle_ >= 0) ::close(handle_);
}

IoStatus LockedFile::append(std::string_view bytes) { return posix::write_all(handle_, bytes.data(), bytes.size()); }

Result<std::string, OsError> LockedFile::read_all() const {
  std::string content;
  char buffer[8192];
  off_t offset = 0;
  for (;;) {
    // pread reads at an explicit offset, so the descriptor's file position is neither used nor
    // moved. For example, a 20000-byte file comes in as 8192, 8192 and 3616 bytes, and a fourth
    // call returns 0.
    const ssize_t n = ::pread(handle_, buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{last_os_error()};
    }
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

IoStatus LockedFile::replace_content(std::string_view bytes) {
  // The lock stays in force, because the same descriptor stays open.
  if (::ftruncate(handle_, 0) != 0) return Err{last_os_error()};
  return append(bytes);  // O_APPEND: written from the new end, 0
}

}  // namespace kova::platform
