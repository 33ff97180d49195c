/*
 * Resolves per-user folders from the environment, falling back to the home folder and fixed names
 * below it. The data, cache and state folders take their XDG variable only when it holds an
 * absolute path.
 */
#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/paths.h"

namespace kova::platform {

// $HOME, else the home folder the user database names, else the root folder.
std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  // sysconf returns -1 when it knows no limit, and a 16384-byte buffer is used then.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r can return zero with a null result when the user has no entry, so both are checked.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return found->pw_dir;
  }
  return "/";
}

namespace {

std::string xdg_folder(const char* variable, std::string_view below_home) {
  // A relative value such as XDG_CACHE_HOME=cache is ignored, so the cache folder falls back to
  // .cache under home.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
  return join_path(home_folder(), below_home);
}

}  // namespace

std::string user_data_folder() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

std::string user_cache_folder() { return xdg_folder("XDG_CACHE_HOME", ".cache"); }

std::string user_state_folder() { return xdg_folder("XDG_STATE_HOME", ".local/state"); }

std::string temporary_folder() {
  std::error_code error;
  const auto folder = std::filesystem::temp_directory_path(error);
  // Any error from the library lookup yields /tmp.
  return error ? std::string("/tmp") : folder.native();
}

}  // namespace kova::platform
