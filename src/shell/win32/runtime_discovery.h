// Where the web view's runtime is, found without the vendor's loader: a
// fixed-version runtime in a folder of its own beside the program, else the
// installed (evergreen) runtime that the system's updater records in the
// registry, machine-wide first and then for the user, in the registry's
// 32-bit view where that updater writes. Either way the window loads the
// runtime's own library and calls its environment-making entry point.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kova::shell::win32 {

// The updater's product id of the runtime.
inline constexpr const wchar_t* runtime_product_id = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The runtime's library below the folder the registry names.
inline constexpr const wchar_t* runtime_library_below = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
// The folder beside the program that holds a fixed-version runtime.
inline constexpr const wchar_t* fixed_runtime_folder = L"WebViewRuntime";

enum class RuntimeKind { Installed, FixedVersion };

struct RuntimeLocation {
  RuntimeKind kind = RuntimeKind::Installed;
  std::wstring library;  // full path of the runtime's library
  std::wstring version;  // the installed version ("pv"), empty for a fixed folder
};

enum class RegistryRoot { Machine, User };

// What discovery asks of the system, so a test can answer it too.
struct RuntimeProbe {
  // A string value under SOFTWARE\<key> of the root, 32-bit view; nothing
  // when the key or value is missing or empty.
  std::function<std::optional<std::wstring>(RegistryRoot, const std::wstring& key, const std::wstring& value)>
      registry;
  std::function<bool(const std::wstring& path)> file_exists;
  std::wstring program_folder;  // the folder of the running program
};

// The runtime the window uses: a fixed-version runtime beside the program
// when its library is there; else, machine-wide then per user, an installed
// runtime whose presence value ("pv", under ...\Clients\{id}) is set and not
// "0.0.0.0" and whose library exists under the folder named by "EBWebView"
// (under ...\ClientState\{id}). Nothing when no runtime is found.
std::optional<RuntimeLocation> find_runtime(const RuntimeProbe& probe);

// The probe that asks this system.
RuntimeProbe system_runtime_probe();

}  // namespace kova::shell::win32
