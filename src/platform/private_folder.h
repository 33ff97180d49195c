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
#include <string>
#include <string_view>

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

class PrivateFolder {
 public:
  // Makes the folder with mode 0700 (missing parents as any folder), or takes
  // the one there. What stands at the path is opened without following a
  // link and then judged: a link fails with ELOOP, anything else that is not
  // a folder with EEXIST, a folder of another user is NotOwned and one that
  // its group or others may write to is OpenToOthers.
  static Result<PrivateFolder, PrivateFolderError> open(const std::string& path);

  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&& other) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();

  // The names below are entry names of this folder, not paths.

  // Opens a file for writing, created when missing: emptied (Truncate) or
  // written at its end (Append). A link at the name fails with ELOOP and is
  // never followed.
  Result<OutputFile, OsError> open_file(std::string_view name, OpenMode mode) const;
  // Removes one entry that is not a folder; a link is removed, not followed.
  IoStatus remove_file(std::string_view name) const;
  // Renames an entry, replacing a file or a link at the new name.
  IoStatus rename(std::string_view from, std::string_view to) const;
  // True when anything, a link included, stands at the name.
  bool contains(std::string_view name) const;

  const std::string& path() const { return path_; }

 private:
  PrivateFolder(NativeHandle fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  NativeHandle fd_ = kNoHandle;
  std::string path_;
};

}  // namespace kova::platform
