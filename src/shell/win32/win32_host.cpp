/*
 * Serves the commands' host interface on Windows: emit forwards to the event hub, exit calls the
 * function set by on_exit, and the choosers build a system file-open dialog through new_dialog,
 * show it without an owner, turn each chosen item into a '/'-separated path through path_of and
 * release every COM object they obtained. If the dialog cannot be created or shown, including on
 * cancel, pick_folder gives nothing and pick_files gives an empty list.
 */
#include "shell/win32/win32_host.h"

#include <windows.h>
#include <shobjidl.h>

#include "platform/file_stat.h"
#include "platform/paths.h"
#include "platform/win32/wide_text.h"

namespace kova::shell::win32 {
namespace {

using platform::win32::from_wide_lossy;
using platform::win32::to_wide;

// False for a path that is missing or cannot be examined, as well as for anything that is not a
// directory.
bool is_folder(const std::string& path) {
  const auto found = platform::stat_path(path, true);
  return found && found->kind == platform::FileKind::Directory;
}

// One step up: "C:\a\b" gives "C:\a", "C:\a" gives "C:\", a root gives "".
std::string parent_of(std::string path) {
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  // Examples: "C:\a\b\" loses its trailing '\' and cuts at 4, giving "C:\a"; "\a" cuts at 0 and
  // gives "\"; a bare "a" has no '\' and gives "".
  const auto cut = path.find_last_of('\\');
  if (cut == std::string::npos) return {};
  if (cut + 1 == path.size()) return {};  // a root such as "C:\" or "\"
  if (cut == 0) return std::string(1, '\\');
  // Never "C:", which names the drive's current folder.
  const bool drive = cut == 2 && path[1] == ':';
  // "C:\a" cuts at 2 and keeps the '\' to give "C:\".
  return path.substr(0, drive ? cut + 1 : cut);
}

// The item dialog, set up as the commands want it: a title, a start folder
// when one is given, no file-type filter, no owner window.
IFileOpenDialog* new_dialog(std::string_view title, const std::optional<std::string>& start, DWORD options) {
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(&dialog))) ||
      dialog == nullptr)
    return nullptr;
  DWORD current = 0;
  dialog->GetOptions(&current);
  // The dialog's defaults are kept and extended; FOS_FORCEFILESYSTEM limits the choice to items
  // with a file-system path, which path_of needs, and FOS_NOCHANGEDIR leaves the process's current
  // directory alone.
  dialog->SetOptions(current | options | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR);
  dialog->SetTitle(to_wide(title).c_str());
  if (start && !start->empty()) {
    const std::string folder = nearest_existing_folder(*start);
    IShellItem* item = nullptr;
    if (!folder.empty() &&
        SUCCEEDED(::SHCreateItemFromParsingName(to_wide(folder).c_str(), nullptr, IID_IShellItem,
                                                reinterpret_cast<void**>(&item))) &&
        item != nullptr) {
      dialog->SetFolder(item);
      // SetFolder holds its own reference, so ours is released here; without a usable start folder
      // the dialog opens where it chooses.
      item->Release();
    }
  }
  return dialog;
}

std::optional<std::string> path_of(IShellItem* item) {
  LPWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr) return std::nullopt;
  // Dialog results travel to the page as text with '/' separators.
  std::string text = platform::to_forward_slashes(from_wide_lossy(path));
  ::CoTaskMemFree(path);
  return text;
}

}  // namespace

std::string nearest_existing_folder(const std::string& start) {
  // Each pass tests one folder and then steps one level up, so a start whose last folders are
  // missing ends at its first existing ancestor, and a start with none ends at "".
  for (std::string at = platform::to_native_separators(start); !at.empty(); at = parent_of(at)) {
    if (is_folder(at)) return at;
  }
  return {};
}

void Win32Host::emit(std::string_view event, std::string payload_json) {
  events_.emit(event, std::move(payload_json));
}

std::optional<std::string> Win32Host::pick_folder(std::string_view title,
                                                  const std::optional<std::string>& start) {
  IFileOpenDialog* dialog = new_dialog(title, start, FOS_PICKFOLDERS);
  if (dialog == nullptr) return std::nullopt;
  std::optional<std::string> chosen;
  IShellItem* item = nullptr;
  // Cancelling makes Show fail, so a cancel and a failed dialog both leave chosen empty.
  if (SUCCEEDED(dialog->Show(nullptr)) && SUCCEEDED(dialog->GetResult(&item)) && item != nullptr) {
    chosen = path_of(item);
    item->Release();
  }
  dialog->Release();
  return chosen;
}

std::vector<std::string> Win32Host::pick_files(std::string_view title,
                                               const std::optional<std::string>& start) {
  IFileOpenDialog* dialog = new_dialog(title, start, FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST);
  if (dialog == nullptr) return {};
  std::vector<std::string> chosen;
  IShellItemArray* items = nullptr;
  if (SUCCEEDED(dialog->Show(nullptr)) && SUCCEEDED(dialog->GetResults(&items)) && items != nullptr) {
    DWORD count = 0;
    items->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
      IShellItem* item = nullptr;
      if (SUCCEEDED(items->GetItemAt(i, &item)) && item != nullptr) {
        // An item without a file-system path is skipped, so the list can be shorter than the
        // selection.
        if (auto path = path_of(item)) chosen.push_back(std::move(*path));
        item->Release();
      }
    }
    items->Release();
  }
  dialog->Release();
  return chosen;
}

void Win32Host::exit(int code) {
  // Before on_exit has set a function, exit does nothing.
  if (end_) end_(code);
}

}  // namespace kova::shell::win32
