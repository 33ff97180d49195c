/*
 * Loads a shared library by name with LoadLibraryW and owns the module handle it gets. open gives
 * nothing when loading fails, moves hand the handle over and leave the source empty, and the
 * destructor or a move-assignment frees a held module with FreeLibrary.
 */
#include "platform/dynamic_library.h"

#include <windows.h>

#include <utility>

#include "platform/win32/wide_text.h"

namespace kova::platform {
namespace {
HMODULE module_of(void* handle) { return static_cast<HMODULE>(handle); }
}  // namespace

std::optional<DynamicLibrary> DynamicLibrary::open(const std::string& name) {
  // A bare name is looked for in the system's search order for libraries.
  HMODULE module = ::LoadLibraryW(win32::to_wide(name).c_str());
  if (module == nullptr) return std::nullopt;
  return DynamicLibrary(module);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    // The module held now is freed before the other's is taken, so reassigning does not keep two
    // loaded.
    if (handle_ != nullptr) ::FreeLibrary(module_of(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) ::FreeLibrary(module_of(handle_));
}

// Looks the name up with GetProcAddress, which gives null for a name the module does not export.
void* DynamicLibrary::symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(module_of(handle_), name));
}

}  // namespace kova::platform
