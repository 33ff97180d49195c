// The few native system calls the file layer makes below the Win32 API: an
// open relative to an open folder's handle (the Win32 calls take whole paths
// only) and renames and deletions by handle with the classic information
// classes. Declared here from their documented shapes and looked up in
// ntdll.dll at first use.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "platform/os_error.h"
#include "platform/result.h"

namespace kova::platform::win32::nt {

using Status = LONG;  // NTSTATUS: negative is an error

struct CountedString {  // UNICODE_STRING: lengths in bytes, no terminator needed
  USHORT length;
  USHORT maximum_length;
  const wchar_t* buffer;
};

struct ObjectAttributes {  // OBJECT_ATTRIBUTES
  ULONG length;
  HANDLE root_directory;
  const CountedString* object_name;
  ULONG attributes;
  void* security_descriptor;
  void* security_quality_of_service;
};

struct IoStatusBlock {  // IO_STATUS_BLOCK
  union {
    Status status;
    void* pointer;
  };
  ULONG_PTR information;
};

// ObjectAttributes::attributes
inline constexpr ULONG kCaseInsensitive = 0x40;  // OBJ_CASE_INSENSITIVE, as the Win32 calls open

// Create dispositions.
inline constexpr ULONG kOpen = 1;            // FILE_OPEN
inline constexpr ULONG kCreate = 2;          // FILE_CREATE
inline constexpr ULONG kOpenIf = 3;          // FILE_OPEN_IF
inline constexpr ULONG kOverwriteIf = 5;     // FILE_OVERWRITE_IF

// Create options.
inline constexpr ULONG kDirectoryFile = 0x00000001;        // FILE_DIRECTORY_FILE
inline constexpr ULONG kSynchronousIo = 0x00000020;        // FILE_SYNCHRONOUS_IO_NONALERT
inline constexpr ULONG kNonDirectoryFile = 0x00000040;     // FILE_NON_DIRECTORY_FILE
inline constexpr ULONG kOpenForBackupIntent = 0x00004000;  // FILE_OPEN_FOR_BACKUP_INTENT
inline constexpr ULONG kOpenReparsePoint = 0x00200000;     // FILE_OPEN_REPARSE_POINT

// Information classes (classic ones; the Ex classes are not used).
inline constexpr int kFileRenameInformation = 10;
// FILE_LINK_INFORMATION has the layout of FILE_RENAME_INFORMATION.
inline constexpr int kFileLinkInformation = 11;
inline constexpr int kFileDispositionInformation = 13;
// The one Ex class used, with a fallback to the classic one: deletion with
// POSIX semantics, the name gone at once even while handles stay open.
inline constexpr int kFileDispositionInformationEx = 64;
inline constexpr ULONG kDispositionDelete = 0x1;          // FILE_DISPOSITION_DELETE
inline constexpr ULONG kDispositionPosixSemantics = 0x2;  // FILE_DISPOSITION_POSIX_SEMANTICS

// The reparse tag bit that marks a name surrogate: a link to another name
// (a symbolic link, a junction), as opposed to data kept elsewhere.
inline constexpr DWORD kNameSurrogateBit = 0x20000000;

// FILE_RENAME_INFORMATION with room for the new name behind it.
struct RenameInformationHeader {
  BOOLEAN replace_if_exists;
  HANDLE root_directory;
  ULONG file_name_length;  // bytes
  wchar_t file_name[1];
};

struct DispositionInformation {  // FILE_DISPOSITION_INFORMATION
  BOOLEAN delete_file;
};

struct DispositionInformationEx {  // FILE_DISPOSITION_INFORMATION_EX
  ULONG flags;
};

// Opens `name` (one component or several joined with '\', never absolute)
// relative to the open folder `root`. The status is the system's
// NTSTATUS, turned into its Win32 code for an OsError.
Result<HANDLE, OsError> create_file(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG attributes,
                                    ULONG share, ULONG disposition, ULONG options);

// NtSetInformationFile with the given class and buffer.
Result<void, OsError> set_information(HANDLE file, const void* information, ULONG length, int information_class);

// The Win32 error code for an NTSTATUS.
OsError error_of(Status status);

}  // namespace kova::platform::win32::nt
