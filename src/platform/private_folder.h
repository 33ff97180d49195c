// A folder that only the user can change, for files that are run later (a
// downloaded installer). Made with mode 0700, or taken as it stands when it
// is a folder of the user's own that neither the group nor other users may
// write to: anyone who could add, remove or rename its entries could swap a
// file between its download and its launch, or plant a link that sends a
// write elsewhere. The folder is judged as opened, and its files are reached
// relative to that open folder and never through a link at their name, so a
// path changed after the check changes nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/native_handle.h"
#include "platform/os_error.h"
#include "platform/output_file.h"
#include "platform/result.h"

namespace kova::platform {

// Why a folder was not taken.
struct PrivateFolderError {
  enum class Kind {
    System,        // it could not be made or opened; `os` holds the reason
    NotOwned,      // it belongs to another user
    OpenToOthers,  // its group or other users may write to it
  };
  Kind kind = Kind::System;
  OsError os;
};

// A file held under an exclusive lock for as long as it stays open. The
// system drops the lock when the process ends, however it ends (a kill, a
// crash), so a file that another process can lock belongs to no process that
// still runs, whatever process ids have been reused since.
class LockedFile {
 public:
  LockedFile(LockedFile&& other) noexcept;
  LockedFile& operator=(LockedFile&& other) noexcept;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile();  // closes, which drops the lock

  // Writes all bytes at the end of the file, as one write where it fits.
  IoStatus append(std::string_view bytes);
  // The whole content.
  Result<std::string, OsError> read_all() const;
  // Makes the content exactly `bytes`.
  IoStatus replace_content(std::string_view bytes);

 private:
  friend class PrivateFolder;
  explicit LockedFile(NativeHandle fd) : handle_(fd) {}
  NativeHandle handle_ = kNoHandle;
};

class PrivateFolder {
 public:
  // Makes the folder with mode 0700 (missing parents as any folder), or takes
  // the one there. What stands at the path is opened without following a
  // link and then judged: a link fails as LinkInTheWay, anything else that is
  // not a folder as AlreadyExists, a folder of another user is NotOwned and one that
  // its group or others may write to is OpenToOthers.
  static Result<PrivateFolder, PrivateFolderError> open(const std::string& path);

  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&& other) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();

  // The names below are entry names of this folder, not paths.

  // Opens a file for writing, created when missing: emptied (Truncate) or
  // written at its end (Append). A link at the name fails as LinkInTheWay and is
  // never followed.
  Result<OutputFile, OsError> open_file(std::string_view name, OpenMode mode) const;
  // Removes one entry that is not a folder; a link is removed, not followed.
  IoStatus remove_file(std::string_view name) const;
  // Renames an entry, replacing a file or a link at the new name.
  IoStatus rename(std::string_view from, std::string_view to) const;
  // True when anything, a link included, stands at the name.
  bool contains(std::string_view name) const;

  // The names of the folder's entries ("." and ".." left out).
  Result<std::vector<std::string>, OsError> names() const;
  // Creates a new file (AlreadyExists when the name is taken) and locks it.
  Result<LockedFile, OsError> create_locked(std::string_view name) const;
  // Opens a regular file that is there and locks it, unless another open
  // file holds its lock (then nothing), or the name no longer leads to the
  // file that was locked (also nothing: someone removed it meanwhile).
  Result<std::optional<LockedFile>, OsError> lock_if_free(std::string_view name) const;
  // Removes `name` if it is still the locked file itself.
  IoStatus remove_locked(std::string_view name, const LockedFile& file) const;

  const std::string& path() const { return path_; }

 private:
  PrivateFolder(NativeHandle fd, std::string path) : handle_(fd), path_(std::move(path)) {}
  NativeHandle handle_ = kNoHandle;
  std::string path_;
};

}  // namespace kova::platform
