/*
 * Looks up three ntdll exports once, on first use, and wraps them. create_file and set_information
 * each fetch the shared table, fail with code 127 when their export was not found, and turn a
 * negative status into an OsError through error_of, which converts with the third export.
 */
#include "platform/win32/nt_api.h"

namespace kova::platform::win32::nt {
namespace {

using CreateFileFunction = Status(WINAPI*)(HANDLE*, ACCESS_MASK, const ObjectAttributes*, IoStatusBlock*,
                                           LARGE_INTEGER*, ULONG, ULONG, ULONG, ULONG, void*, ULONG);
using SetInformationFunction = Status(WINAPI*)(HANDLE, IoStatusBlock*, const void*, ULONG, int);
using StatusToErrorFunction = ULONG(WINAPI*)(Status);

// Entries stay null when ntdll or an export cannot be found; each caller checks its own entry
// before calling it.
struct Functions {
  CreateFileFunction create_file = nullptr;
  SetInformationFunction set_information = nullptr;
  StatusToErrorFunction status_to_error = nullptr;
};

template <typename F>
F look_up(HMODULE module, const char* name) {
  // The documented way to reach an export by name: the address is cast to
  // the function's own type, which is what GetProcAddress's result stands for.
  return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// The function-local static runs the lookup lambda once, and later calls return the same table.
const Functions& functions() {
  // ntdll.dll is mapped into every process before any of its code runs.
  static const Functions loaded = [] {
    Functions f;
    const HMODULE module = ::GetModuleHandleW(L"ntdll.dll");
    // Without the module, every entry stays null, so each wrapper reports code 127 instead of
    // calling through null.
    if (module == nullptr) return f;
    f.create_file = look_up<CreateFileFunction>(module, "NtCreateFile");
    f.set_information = look_up<SetInformationFunction>(module, "NtSetInformationFile");
    f.status_to_error = look_up<StatusToErrorFunction>(module, "RtlNtStatusToDosError");
    return f;
  }();
  return loaded;
}

constexpr int kProcNotFound = 127;  // ERROR_PROC_NOT_FOUND

}  // namespace

OsError error_of(Status status) {
  const auto& f = functions();
  // When the converter itself is missing, the status is lost and code 127 stands in.
  if (f.status_to_error == nullptr) return OsError{kProcNotFound};
  return OsError{static_cast<int>(f.status_to_error(status))};
}

Result<HANDLE, OsError> create_file(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG attributes,
                                    ULONG share, ULONG disposition, ULONG options) {
  const auto& f = functions();
  if (f.create_file == nullptr) return Err{OsError{kProcNotFound}};
  // Dividing by sizeof(wchar_t) gives 16383 characters: a 16383-character name passes, and 16384
  // fails with NameTooLong. This also keeps the byte counts within USHORT for the casts.
  constexpr std::size_t kLongestName = 0x7FFE;  // a counted string holds up to 65534 bytes
  if (name.size() > kLongestName / sizeof(wchar_t)) return Err{OsError::of(ErrorKind::NameTooLong)};
  const CountedString object_name{static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                                  static_cast<USHORT>(name.size() * sizeof(wchar_t)), name.data()};
  // The name is resolved relative to root, matched without regard to case.
  const ObjectAttributes object{sizeof(ObjectAttributes), root, &object_name, kCaseInsensitive, nullptr, nullptr};
  IoStatusBlock io{};
  HANDLE handle = nullptr;
  const Status status =
      f.create_file(&handle, access, &object, &io, nullptr, attributes, share, disposition, options, nullptr, 0);
  // Only negative statuses are failures; warning and informational statuses give back the handle.
  if (status < 0) return Err{error_of(status)};
  return handle;
}

Result<void, OsError> set_information(HANDLE file, const void* information, ULONG length, int information_class) {
  const auto& f = functions();
  if (f.set_information == nullptr) return Err{OsError{kProcNotFound}};
  IoStatusBlock io{};
  const Status status = f.set_information(file, &io, information, length, information_class);
  if (status < 0) return Err{error_of(status)};
  return {};
}

}  // namespace kova::platform::win32::nt
