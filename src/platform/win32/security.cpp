/*
 * Reads the process token's user and default owner, judges a folder's owner and DACL against them,
 * and builds the owner-only descriptor used for new folders. process_user copies each SID out of
 * its token buffer, so the copies outlive the token handle. judge_folder and
 * OwnerOnlyDescriptor::make then work only from those copies. The descriptor holds raw pointers
 * into its own SID and ACL vectors, and its attributes point into the object itself. So the move
 * constructor re-points them, and link() must run after every relocation.
 */
#include "platform/win32/security.h"

#include <cstring>

#include "platform/win32/file_handle.h"
#include "platform/win32/wide_text.h"

namespace kova::platform::win32 {
namespace {

std::vector<BYTE> copy_sid(PSID sid) {
  const DWORD length = ::GetLengthSid(sid);
  std::vector<BYTE> copy(length);
  ::CopySid(length, copy.data(), sid);
  return copy;
}

Result<std::vector<BYTE>, OsError> token_information(HANDLE token, TOKEN_INFORMATION_CLASS which) {
  DWORD needed = 0;
  ::GetTokenInformation(token, which, nullptr, 0, &needed);
  if (needed == 0) return Err{last_error()};
  std::vector<BYTE> buffer(needed);
  if (!::GetTokenInformation(token, which, buffer.data(), needed, &needed)) return Err{last_error()};
  return buffer;
}

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) { return ::IsWellKnownSid(sid, type) != FALSE; }

// Rights that let the holder change what a folder holds or who may.
constexpr ACCESS_MASK kChangingRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | FILE_WRITE_DATA |
                                        FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL;

}  // namespace

Result<ProcessUser, OsError> process_user() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return Err{last_error()};
  OwnedHandle token(raw);
  auto user = token_information(token.get(), TokenUser);
  if (!user) return Err{user.error()};
  auto owner = token_information(token.get(), TokenOwner);
  if (!owner) return Err{owner.error()};
  ProcessUser result;
  result.user = copy_sid(reinterpret_cast<TOKEN_USER*>(user->data())->User.Sid);
  result.default_owner = copy_sid(reinterpret_cast<TOKEN_OWNER*>(owner->data())->Owner);
  return result;
}

FolderJudgement judge_folder(PSID owner, PACL dacl, const ProcessUser& user) {
  auto is_user = [&user](PSID sid) {
    return ::EqualSid(sid, const_cast<BYTE*>(user.user.data())) ||
           ::EqualSid(sid, const_cast<BYTE*>(user.default_owner.data()));
  };
  if (owner == nullptr || !is_user(owner)) return FolderJudgement::NotOwned;
  if (dacl == nullptr) return FolderJudgement::OpenToOthers;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    // An entry that cannot be read is skipped rather than counted against the folder.
    if (!::GetAce(dacl, i, &raw)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;  // denials only take away
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;  // applies to entries, not to the folder
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    if ((ace->Mask & kChangingRights) == 0) continue;
    PSID sid = const_cast<DWORD*>(&ace->SidStart);
    // CREATOR OWNER passes along with the user and the system accounts. The first allowed entry
    // that gives a changing right to any other SID ends the scan as OpenToOthers.
    if (is_user(sid) || is_well_known(sid, WinLocalSystemSid) || is_well_known(sid, WinBuiltinAdministratorsSid) ||
        is_well_known(sid, WinCreatorOwnerSid)) {
      continue;
    }
    return FolderJudgement::OpenToOthers;
  }
  return FolderJudgement::Private;
}

Result<OwnerOnlyDescriptor, OsError> OwnerOnlyDescriptor::make(const ProcessUser& user) {
  OwnerOnlyDescriptor made;
  made.sid_ = user.user;
  PSID sid = made.sid_.data();
  // The size covers the ACL header and exactly one allowed entry. ACCESS_ALLOWED_ACE already
  // contains the first DWORD of the SID, so the sum is slightly more than needed.
  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
  made.acl_.assign(acl_size, 0);
  auto* acl = reinterpret_cast<PACL>(made.acl_.data());
  if (!::InitializeAcl(acl, acl_size, ACL_REVISION)) return Err{last_error()};
  // Full control for the user, on the folder and on everything made in it.
  if (!::AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL, sid)) {
    return Err{last_error()};
  }
  made.link();
  if (!::InitializeSecurityDescriptor(&made.descriptor_, SECURITY_DESCRIPTOR_REVISION)) return Err{last_error()};
  // The owner is the user's own SID rather than the default owner, so a folder made by an elevated
  // process still belongs to the user.
  if (!::SetSecurityDescriptorOwner(&made.descriptor_, sid, FALSE)) return Err{last_error()};
  if (!::SetSecurityDescriptorDacl(&made.descriptor_, TRUE, acl, FALSE)) return Err{last_error()};
  if (!::SetSecurityDescriptorControl(&made.descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return Err{last_error()};
  }
  return made;
}

OwnerOnlyDescriptor::OwnerOnlyDescriptor(OwnerOnlyDescriptor&& other) noexcept
    : sid_(std::move(other.sid_)), acl_(std::move(other.acl_)), descriptor_(other.descriptor_) {
  // The descriptor points into the SID and ACL buffers, which moved along.
  if (!sid_.empty()) {
    ::SetSecurityDescriptorOwner(&descriptor_, sid_.data(), FALSE);
    ::SetSecurityDescriptorDacl(&descriptor_, TRUE, reinterpret_cast<PACL>(acl_.data()), FALSE);
  }
  // attributes_ must point at descriptor_ at its new address.
  link();
}

void OwnerOnlyDescriptor::link() {
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
}

}  // namespace kova::platform::win32
