// Who owns a folder and who else may change it, judged from its security
// descriptor; and the owner-only descriptor a private folder is made with.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/os_error.h"
#include "platform/result.h"

namespace kova::platform::win32 {

// The user the process runs as, and the owner the system gives the objects
// it makes (the user, or the Administrators group for an elevated process).
struct ProcessUser {
  std::vector<BYTE> user;
  std::vector<BYTE> default_owner;
};
Result<ProcessUser, OsError> process_user();

enum class FolderJudgement { Private, NotOwned, OpenToOthers };

// Judges an owner and a DACL (null: no DACL, which grants everyone
// everything). Write access (adding, removing or renaming entries, changing
// the DACL or the owner) may be allowed only to the process's user or
// default owner, and to the system itself (SYSTEM, Administrators), which
// can change anything anyway.
FolderJudgement judge_folder(PSID owner, PACL dacl, const ProcessUser& user);

// A security descriptor that gives the user full control and nobody else any
// access (protected: nothing inherited from the parent), for CreateDirectoryW.
class OwnerOnlyDescriptor {
 public:
  static Result<OwnerOnlyDescriptor, OsError> make(const ProcessUser& user);
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

  OwnerOnlyDescriptor(OwnerOnlyDescriptor&& other) noexcept;
  OwnerOnlyDescriptor(const OwnerOnlyDescriptor&) = delete;
  OwnerOnlyDescriptor& operator=(const OwnerOnlyDescriptor&) = delete;
  OwnerOnlyDescriptor& operator=(OwnerOnlyDescriptor&&) = delete;
  ~OwnerOnlyDescriptor() = default;

 private:
  OwnerOnlyDescriptor() = default;
  void link();
  std::vector<BYTE> sid_;
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace kova::platform::win32
