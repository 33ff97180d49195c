// Finding the web view's runtime: the fixed-version folder beside the
// program, then the updater's registry values machine-wide and for the user
// (32-bit view), each checked against the disk; and the same through this
// system's registry, with values written into the test prefix's user hive.
#include "shell/win32/runtime_discovery.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "webview_registration.h"

namespace kova::testing {
namespace {

using shell::win32::find_runtime;
using shell::win32::RegistryRoot;
using shell::win32::RuntimeKind;
using shell::win32::RuntimeProbe;

// The fake stands in for the registry and the disk. values is keyed by root, key and value name.
// files holds every path that exists. program_folder is where a fixed-version folder is looked
// for.
struct FakeSystem {
  std::map<std::tuple<RegistryRoot, std::wstring, std::wstring>, std::wstring> values;
  std::set<std::wstring> files;
  std::wstring program_folder = L"C:\\Apps\\Kova";

  // Both lambdas capture this, so the FakeSystem must outlive every use of the probe. In the test,
  // each probe is used within one loop iteration.
  RuntimeProbe probe() const {
    return RuntimeProbe{[this](RegistryRoot root, const std::wstring& key,
                               const std::wstring& value) -> std::optional<std::wstring> {
                          // A triple with no entry reads as nullopt, the same result an absent
                          // registry value gives.
                          const auto found = values.find({root, key, value});
                          if (found == values.end()) return std::nullopt;
                          return found->second;
                        },
                        [this](const std::wstring& path) { return files.count(path) > 0; }, program_folder};
  }
  // The version goes under the clients key as "pv" and the folder under the client_state key as
  // "EBWebView". Passing library=false leaves the registry filled in with no library on disk.
  void install(RegistryRoot root, const std::wstring& version, const std::wstring& folder,
               bool library = true) {
    values[{root, clients, L"pv"}] = version;
    values[{root, client_state, L"EBWebView"}] = folder;
    // This path is the one find_runtime reports as the library when the entry is chosen.
    if (library) files.insert(folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  }
};

TEST(RuntimeDiscovery, FindsTheRuntimeWhereTheRulesSay) {
  struct Case {
    const char* name;
    std::function<void(FakeSystem&)> set_up;
    // nullopt here means find_runtime must return nothing for the case.
    std::optional<std::wstring> library;  // nothing: no runtime
    RuntimeKind kind = RuntimeKind::Installed;
  };
  const std::wstring machine = L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.1";
  const std::wstring user = L"C:\\Users\\me\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\121.0.2";
  // The cases together pin down the search order and the checks on each candidate: the folder
  // beside the program first, then machine-wide, then the user's. A candidate is used only when
  // its version is real, its presence value exists and its library is on disk.
  const Case cases[] = {
      {"nothing installed", [](FakeSystem&) {}, std::nullopt},
      {"machine-wide", [&](FakeSystem& s) { s.install(RegistryRoot::Machine, L"120.0.1", machine); },
       machine + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"},
      {"per user only", [&](FakeSystem& s) { s.install(RegistryRoot::User, L"121.0.2", user); },
       user + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"},
      {"machine-wide before the user's",
       [&](FakeSystem& s) {
         s.install(RegistryRoot::Machine, L"120.0.1", machine);
         // Machine-wide wins even though the user's version is higher, so the order decides and
         // not the version number.
         s.install(RegistryRoot::User, L"121.0.2", user);
       },
       machine + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"},
      {"machine-wide removed (0.0.0.0), the user's found",
       [&](FakeSystem& s) {
         s.install(RegistryRoot::Machine, L"0.0.0.0", machine);
         s.install(RegistryRoot::User, L"121.0.2", user);
       },
       user + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"},
      {"registry left behind without the library",
       [&](FakeSystem& s) { s.install(RegistryRoot::Machine, L"120.0.1", machine, false); }, std::nullopt},
      {"folder named without the presence value",
       [&](FakeSystem& s) {
         s.install(RegistryRoot::User, L"121.0.2", user);
         // With "pv" erased, a folder value alone is not enough to count as installed.
         s.values.erase({RegistryRoot::User, clients, L"pv"});
       },
       std::nullopt},
      {"a fixed-version folder beside the program comes first",
       [&](FakeSystem& s) {
         s.install(RegistryRoot::Machine, L"120.0.1", machine);
         // The fixed-version library under program_folder\WebViewRuntime is chosen over a valid
         // machine-wide install and is reported as FixedVersion.
         s.files.insert(L"C:\\Apps\\Kova\\WebViewRuntime\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
       },
       L"C:\\Apps\\Kova\\WebViewRuntime\\EBWebView\\x64\\EmbeddedBrowserWebView.dll",
       RuntimeKind::FixedVersion},
      {"a fixed-version folder without the library is passed over",
       [&](FakeSystem& s) {
         // The folder holds a file but not the library, so the search moves on to the user's
         // install.
         s.files.insert(L"C:\\Apps\\Kova\\WebViewRuntime\\msedgewebview2.exe");
         s.install(RegistryRoot::User, L"121.0.2", user);
       },
       user + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh FakeSystem, so no case sees values left by another.
    FakeSystem system;
    c.set_up(system);
    const auto found = find_runtime(system.probe());
    // ASSERT_EQ returns from the whole test, so a mismatch in presence stops the remaining cases
    // too.
    ASSERT_EQ(found.has_value(), c.library.has_value());
    if (!found) continue;
    EXPECT_EQ(found->library, *c.library);
    EXPECT_EQ(found->kind, c.kind);
  }
}

std::wstring temp_folder(const wchar_t* name) {
  wchar_t base[MAX_PATH];
  ::GetTempPathW(MAX_PATH, base);
  // GetTempPathW returns a path ending in a backslash, so the name is appended without another
  // separator. The process id keeps concurrent runs apart.
  std::wstring folder = std::wstring(base) + name + std::to_wstring(::GetCurrentProcessId());
  ::CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// The steps run in a fixed order: nothing is found at first, a registration alone is not enough,
// the created library makes it found, and nothing is found again after cleanup.
TEST(RuntimeDiscovery, ReadsThisSystemsRegistryAndDisk) {
  // Wine has no runtime: nothing is found before the values are written.
  EXPECT_FALSE(find_runtime(shell::win32::system_runtime_probe()).has_value());

  const std::wstring folder = temp_folder(L"kova-runtime-");
  {
    UserRegistration registered(L"121.0.2", folder);
    // Registered, but the library is not there yet.
    EXPECT_FALSE(find_runtime(shell::win32::system_runtime_probe()).has_value());

    ::CreateDirectoryW((folder + L"\\EBWebView").c_str(), nullptr);
    ::CreateDirectoryW((folder + L"\\EBWebView\\x64").c_str(), nullptr);
    const std::wstring library = folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    // An empty file is enough, since the probe only checks that the path exists.
    HANDLE file = ::CreateFileW(library.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::CloseHandle(file);

    const auto found = find_runtime(shell::win32::system_runtime_probe());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->library, library);
    // The version reported is the one registered above.
    EXPECT_EQ(found->version, L"121.0.2");
    EXPECT_EQ(found->kind, RuntimeKind::Installed);
    ::DeleteFileW(library.c_str());
    ::RemoveDirectoryW((folder + L"\\EBWebView\\x64").c_str());
    ::RemoveDirectoryW((folder + L"\\EBWebView").c_str());
  }
  ::RemoveDirectoryW(folder.c_str());
  // The registration has ended and the folder is gone, so the search is back to finding nothing.
  EXPECT_FALSE(find_runtime(shell::win32::system_runtime_probe()).has_value());
}

}  // namespace
}  // namespace kova::testing
