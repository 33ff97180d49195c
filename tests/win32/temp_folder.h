// A fresh folder under the temporary folder for one test, removed with all
// it holds afterwards (read-only entries too).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/win32/wide_text.h"

namespace kova::testing {

// Removes a file or a whole folder tree depth-first; a path that does not exist is left alone, and
// the result of each delete is ignored.
inline void remove_tree(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::DeleteFileW(path.c_str());
    return;
  }
  // A reparse point, such as a junction or a link to a folder, is removed as the link itself
  // without looking inside, so nothing outside the tree is deleted.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        // "." and ".." are skipped so the recursion never climbs above path.
        if (name != L"." && name != L"..") remove_tree(path + L"\\" + name);
      } while (::FindNextFileW(search, &found));
      ::FindClose(search);
    }
  }
  ::RemoveDirectoryW(path.c_str());
}

class TempFolder {
 public:
  // Names the folder "<temp>kova-test-<process id>-<n>", for example kova-test-4120-0 and then
  // kova-test-4120-1 for the next instance in the same process; the process-wide atomic counter
  // keeps names distinct across threads.
  TempFolder() {
    static std::atomic<int> counter{0};
    wchar_t base[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, base);
    wide_ = std::wstring(base) + L"kova-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter++);
    // Anything left at that name by an earlier process that had the same id is cleared before the
    // folder is created.
    remove_tree(wide_);
    EXPECT_TRUE(::CreateDirectoryW(wide_.c_str(), nullptr));
    path_ = platform::win32::from_wide(wide_);
  }
  ~TempFolder() { remove_tree(wide_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // Joins with a backslash without checking name, so name is always taken as relative to the
  // folder.
  std::string operator/(std::string_view name) const { return path_ + "\\" + std::string(name); }
  std::wstring wide(std::string_view relative = {}) const {
    return relative.empty() ? wide_ : wide_ + L"\\" + platform::win32::to_wide(relative);
  }

  // A file with the given content (folders on the way made).
  void file(std::string_view relative, std::string_view content) const {
    make_parents(relative);
    const HANDLE handle = ::CreateFileW(wide(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    // On failure ASSERT_NE fails the test and returns from this function, so nothing is written.
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(handle, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    ::CloseHandle(handle);
  }
  void folder(std::string_view relative) const {
    make_parents(relative);
    ::CreateDirectoryW(wide(relative).c_str(), nullptr);
  }
  std::string read(std::string_view relative) const {
    const HANDLE handle =
        ::CreateFileW(wide(relative).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A file that cannot be opened reads as "<missing>", so tests can compare that text directly.
    if (handle == INVALID_HANDLE_VALUE) return "<missing>";
    std::string content;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
    ::CloseHandle(handle);
    return content;
  }
  bool exists(std::string_view relative) const {
    return ::GetFileAttributesW(wide(relative).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

 private:
  // Creates each ancestor named in relative, splitting only at backslashes: "a\\b\\c.txt" creates
  // "a" and then "a\\b". Failures, such as a folder that already exists, are ignored.
  void make_parents(std::string_view relative) const {
    for (std::size_t at = relative.find('\\'); at != std::string_view::npos; at = relative.find('\\', at + 1)) {
      ::CreateDirectoryW(wide(relative.substr(0, at)).c_str(), nullptr);
    }
  }
  // wide_ is used for every system call, and path_ holds the same path as converted by from_wide.
  std::wstring wide_;
  std::string path_;
};

}  // namespace kova::testing
