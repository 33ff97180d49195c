/*
 * Finds the WebView2 runtime library to load. It looks first for a fixed-version copy in a folder
 * beside the program, then for an installed runtime recorded in the machine registry, then in the
 * user's. Every registry and file read goes through a RuntimeProbe, so the search can run against
 * supplied answers; system_runtime_probe gives the real ones.
 */
#include "shell/win32/runtime_discovery.h"

#include <windows.h>

#include <vector>

namespace kova::shell::win32 {
namespace {

// Adds one backslash only when the folder lacks a trailing separator: C:\A and b give C:\A\b, and
// an empty folder gives just b.
std::wstring joined(std::wstring folder, const std::wstring& below) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder + below;
}

std::optional<RuntimeLocation> installed_runtime(const RuntimeProbe& probe, RegistryRoot root) {
  const std::wstring updater = L"Microsoft\\EdgeUpdate\\";
  const auto version = probe.registry(root, updater + L"Clients\\" + runtime_product_id, L"pv");
  // The updater leaves "0.0.0.0" behind when the runtime was removed.
  if (!version || *version == L"0.0.0.0") return std::nullopt;
  const auto folder = probe.registry(root, updater + L"ClientState\\" + runtime_product_id, L"EBWebView");
  if (!folder) return std::nullopt;
  RuntimeLocation location{RuntimeKind::Installed, joined(*folder, runtime_library_below), *version};
  // A registry entry whose library file is gone counts as no runtime.
  if (!probe.file_exists(location.library)) return std::nullopt;
  return location;
}

std::optional<std::wstring> read_registry_text(RegistryRoot root, const std::wstring& key,
                                               const std::wstring& value) {
  const HKEY hive = root == RegistryRoot::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  const std::wstring path = L"SOFTWARE\\" + key;
  DWORD bytes = 0;
  const DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY;
  // The first call only asks for the size; RRF_SUBKEY_WOW6432KEY reads the 32-bit registry view,
  // and a value shorter than one character is treated as absent.
  if (::RegGetValueW(hive, path.c_str(), value.c_str(), flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
      bytes < sizeof(wchar_t))
    return std::nullopt;
  // One extra element keeps the text terminated even when the stored value has no terminator.
  std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (::RegGetValueW(hive, path.c_str(), value.c_str(), flags, nullptr, text.data(), &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring result(text.data());
  if (result.empty()) return std::nullopt;
  return result;
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring running_program_folder() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A length equal to the buffer size means the path was cut short, so the buffer doubles and
    // the call repeats.
    if (length < path.size()) {
      std::wstring full(path.data(), length);
      const auto cut = full.find_last_of(L"\\/");
      return cut == std::wstring::npos ? std::wstring() : full.substr(0, cut);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

std::optional<RuntimeLocation> find_runtime(const RuntimeProbe& probe) {
  if (!probe.program_folder.empty()) {
    const std::wstring library =
        joined(joined(probe.program_folder, fixed_runtime_folder), runtime_library_below);
    if (probe.file_exists(library)) return RuntimeLocation{RuntimeKind::FixedVersion, library, {}};
  }
  // Machine-wide installs are preferred over per-user ones.
  for (const RegistryRoot root : {RegistryRoot::Machine, RegistryRoot::User}) {
    if (auto found = installed_runtime(probe, root)) return found;
  }
  return std::nullopt;
}

RuntimeProbe system_runtime_probe() {
  return RuntimeProbe{read_registry_text, is_file, running_program_folder()};
}

}  // namespace kova::shell::win32
