// On Windows a folder's place is climbed by the text of its final path (the
// system's own resolution of the opened folder, links and mounted volumes
// resolved), each folder on the way opened and known by its volume serial
// number and file id.
#include "platform/folder_identity.h"

#include <windows.h>

#include <string>

#include "platform/file_stat.h"
#include "platform/win32/file_handle.h"
#include "platform/win32/wide_text.h"

namespace kova::platform {
namespace {

using win32::OwnedHandle;

Result<OwnedHandle, OsError> open_entry(const std::wstring& path) {
  OwnedHandle handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, win32::kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle.get() == nullptr) return Err{win32::last_error()};
  return handle;
}

Result<FileIdentity, OsError> identity_of(HANDLE handle) {
  auto st = win32::stat_of(handle);
  if (!st) return Err{st.error()};
  return FileIdentity{st->device, st->inode};
}

Result<std::wstring, OsError> final_path(HANDLE handle) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle, text.data(), static_cast<DWORD>(text.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return Err{win32::last_error()};
    if (length < text.size()) {
      text.resize(length);
      return text;
    }
    text.resize(length + 1);
  }
}

}  // namespace

Result<std::vector<FileIdentity>, OsError> identity_chain(const std::string& path) {
  auto wide = win32::system_path(path);
  if (!wide) return Err{wide.error()};
  auto entry = open_entry(*wide);
  if (!entry) return Err{entry.error()};
  auto first = identity_of(entry->get());
  if (!first) return Err{first.error()};
  std::vector<FileIdentity> chain{*first};
  auto resolved = final_path(entry->get());
  if (!resolved) return Err{resolved.error()};
  std::wstring here = std::move(*resolved);
  const std::size_t prefix = win32::prefix_length(std::wstring_view(here));
  for (;;) {
    while (here.size() > prefix + 1 && here.back() == L'\\') here.pop_back();
    const std::size_t slash = here.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash < prefix) break;
    // The root keeps its separator ("\\?\C:\").
    here.resize(slash == prefix ? slash + 1 : slash);
    auto folder = open_entry(here);
    if (!folder) return Err{folder.error()};
    auto identity = identity_of(folder->get());
    if (!identity) return Err{identity.error()};
    if (identity.value() == chain.back()) break;
    chain.push_back(*identity);
    if (slash == prefix) break;
  }
  return chain;
}

}  // namespace kova::platform
