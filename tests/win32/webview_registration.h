// The web view runtime's registration as the system's updater writes it, for
// the current user in the registry's 32-bit view, removed again when the test
// is done.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace kova::testing {

inline const std::wstring clients = L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline const std::wstring client_state =
    L"Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

class UserRegistration {
 public:
  UserRegistration(const std::wstring& version, const std::wstring& folder) {
    set(clients, L"pv", version);
    set(client_state, L"EBWebView", folder);
  }
  ~UserRegistration() {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, (L"SOFTWARE\\" + clients).c_str());
    ::RegDeleteTreeW(HKEY_CURRENT_USER, (L"SOFTWARE\\" + client_state).c_str());
  }
  UserRegistration(const UserRegistration&) = delete;
  UserRegistration& operator=(const UserRegistration&) = delete;

 private:
  static void set(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY opened = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, (L"SOFTWARE\\" + key).c_str(), 0, nullptr, 0,
                                KEY_WRITE | KEY_WOW64_32KEY, nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(opened);
  }
};

}  // namespace kova::testing
