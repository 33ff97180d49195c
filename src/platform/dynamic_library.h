// Loading a shared library by name while the program runs, so that a feature
// whose library is missing fails with a message instead of stopping the whole
// application from starting.
#pragma once

#include <optional>
#include <string>

namespace kova::platform {

class DynamicLibrary {
 public:
  // Loads the library through the system's search path; nothing when it
  // cannot be loaded. Every load is counted by the system and undone by the
  // destructor.
  static std::optional<DynamicLibrary> open(const std::string& name);

  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();  // releases the load; a failure to release is ignored

  // The address of an exported symbol, or null when the library has none.
  void* symbol(const char* name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace kova::platform
