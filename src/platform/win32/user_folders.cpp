/*
 * Finds the Windows user folders, each tried from the environment or the shell's known-folder
 * lookup before a fixed fallback. The cache and state folders are the local application-data
 * folder itself, and the temporary folder falls back to a Temp folder inside it.
 */
#include "platform/user_folders.h"

// windows.h first: the shell's headers build on its definitions.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <optional>

#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/win32/wide_text.h"

namespace kova::platform {
namespace {

std::optional<std::string> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::optional<std::string> folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr) {
    folder = win32::from_wide(path);
  }
  ::CoTaskMemFree(path);
  return folder;
}

}  // namespace

std::string home_folder() {
  // An empty USERPROFILE counts as unset, so the known-folder lookup is tried next.
  if (auto profile = environment_variable("USERPROFILE"); profile && !profile->empty()) return *profile;
  if (auto profile = known_folder(FOLDERID_Profile)) return *profile;
  return "C:\\";
}

std::string user_data_folder() {
  if (auto local = known_folder(FOLDERID_LocalAppData)) return *local;
  return join_path(join_path(home_folder(), "AppData"), "Local");
}

std::string user_cache_folder() { return user_data_folder(); }

std::string user_state_folder() { return user_data_folder(); }

std::string temporary_folder() {
  std::wstring path(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(path.size()), path.data());
    if (length == 0) return join_path(user_data_folder(), "Temp");
    if (length < path.size()) {
      path.resize(length);
      return win32::from_wide(path);
    }
    // The buffer was too small, and length is the size needed including the terminator: a
    // 300-character path returns 301, and the retry with 302 returns 300 and fits.
    path.resize(length + 1);
  }
}

}  // namespace kova::platform
