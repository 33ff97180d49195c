#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "platform/files_extra.h"
#include "platform/posix/fd_io.h"

namespace kova::platform {
namespace {

IoStatus status_of(int rc) {
  if (rc == 0) return {};
  return Err{last_os_error()};
}

PrivateFolderError system_error(OsError error) { return {PrivateFolderError::Kind::System, error}; }

}  // namespace

// ---- PrivateFolder

Result<PrivateFolder, PrivateFolderError> PrivateFolder::open(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  if (!parent.empty()) {
    if (auto made = create_directories(parent); !made) return Err{system_error(made.error())};
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Err{system_error(last_os_error())};

  // O_PATH: judged even when it is a folder that this user may not read.
  const int fd = posix::open_retrying(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err{system_error(last_os_error())};
  PrivateFolder folder(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err{system_error(last_os_error())};
  if (S_ISLNK(st.st_mode)) return Err{system_error(OsError{ELOOP})};
  if (!S_ISDIR(st.st_mode)) return Err{system_error(OsError{EEXIST})};
  if (st.st_uid != ::geteuid()) return Err{PrivateFolderError{PrivateFolderError::Kind::NotOwned, {}}};
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Err{PrivateFolderError{PrivateFolderError::Kind::OpenToOthers, {}}};
  }
  return folder;
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

PrivateFolder::~PrivateFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<OutputFile, OsError> PrivateFolder::open_file(std::string_view name, OpenMode mode) const {
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY |
                    (mode == OpenMode::Append ? O_APPEND : O_TRUNC);
  const int fd = posix::open_at_retrying(fd_, std::string(name).c_str(), flags, 0666);
  if (fd < 0) return Err{last_os_error()};
  return OutputFile(fd);
}

IoStatus PrivateFolder::remove_file(std::string_view name) const {
  return status_of(::unlinkat(fd_, std::string(name).c_str(), 0));
}

IoStatus PrivateFolder::rename(std::string_view from, std::string_view to) const {
  return status_of(::renameat(fd_, std::string(from).c_str(), fd_, std::string(to).c_str()));
}

bool PrivateFolder::contains(std::string_view name) const {
  struct stat st {};
  return ::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace kova::platform
