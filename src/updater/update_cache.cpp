/*
 * Places, opens and writes into the per-user update cache folder, and launches an installer by
 * path. update_cache_path picks the system temporary folder on Windows and the user cache folder
 * elsewhere. open_private_cache opens it as a PrivateFolder and turns each failure kind into a
 * message, which both get_update_cache_dir and save_update_chunk rely on. save_update_chunk keeps
 * only letters, numbers, '-', '.' and '_' in the name and truncates or appends, so a file can be
 * built from successive calls.
 */
#include "updater/update_cache.h"

#include <utility>

#include "platform/file_stat.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "platform/user_folders.h"

namespace kova::updater {

namespace {

constexpr std::string_view kApplicationFolderName = "kovabackup";
constexpr std::string_view kUpdateCacheFolderName = "updates";
[[maybe_unused]] constexpr std::string_view kWindowsCacheFolderName = "KovaBackup_Updates";
constexpr std::string_view kCreateFailure = "Failed to create update cache directory: ";

// Letters plus the three Unicode number categories, so digits of other scripts and characters such
// as Roman numerals count.
bool is_letter_or_number(char32_t c) {
  if (unicode::is_alphabetic(c)) return true;
  using unicode::Category;
  const auto category = unicode::general_category(c);
  return category == Category::DecimalNumber || category == Category::LetterNumber ||
         category == Category::OtherNumber;
}

}  // namespace

std::string update_cache_path() {
#ifdef _WIN32
  // The system's temporary folder is the user's own on Windows, so the
  // cache sits directly in it.
  return platform::join_path(platform::temporary_folder(), kWindowsCacheFolderName);
#else
  return platform::join_path(platform::join_path(platform::user_cache_folder(), kApplicationFolderName),
                             kUpdateCacheFolderName);
#endif
}

Result<platform::PrivateFolder> open_private_cache(const std::string& path, std::string_view system_failure) {
  auto folder = platform::PrivateFolder::open(path);
  if (folder) return std::move(folder).value();
  using Kind = platform::PrivateFolderError::Kind;
  // NotOwned and OpenToOthers get messages of their own; only System failures take the caller's
  // prefix and the OS message.
  switch (folder.error().kind) {
    case Kind::NotOwned:
      return fail("Update cache directory is not owned by the current user: " + platform::lossy_utf8(path));
    case Kind::OpenToOthers:
      return fail("Update cache directory is writable by other users: " + platform::lossy_utf8(path));
    case Kind::System:
      break;
  }
  return fail(std::string(system_failure) + folder.error().os.message());
}

Result<std::string> get_update_cache_dir() {
  const std::string path = update_cache_path();
  // Opened only to make or check the folder; the handle is dropped and only the path is returned.
  if (auto folder = open_private_cache(path, kCreateFailure); !folder) return fail(folder.error());
  return platform::lossy_utf8(path);
}

std::string sanitize_chunk_file_name(std::string_view filename) {
  std::string kept;
  std::size_t i = 0;
  while (i < filename.size()) {
    const std::size_t start = i;
    // decode_utf8 moves i over one sequence; an ill-formed one gives a negative value and its
    // bytes are dropped.
    const std::int32_t c = unicode::decode_utf8(filename, i);
    // Kept characters are copied as their original bytes, so the name stays UTF-8: "a/b é.exe"
    // becomes "abé.exe".
    const bool keep = c == '-' || c == '.' || c == '_' || (c >= 0 && is_letter_or_number(static_cast<char32_t>(c)));
    if (keep) kept.append(filename.substr(start, i - start));
  }
  return kept;
}

Result<std::string> save_update_chunk(std::string_view filename, const std::vector<std::uint8_t>& data, bool append) {
  const std::string name = sanitize_chunk_file_name(filename);
  // A name with nothing kept is refused rather than given a default.
  if (name.empty()) return fail("Invalid update file name.");

  const std::string folder_path = update_cache_path();
  auto folder = open_private_cache(folder_path, kCreateFailure);
  if (!folder) return fail(folder.error());

  auto file = folder->open_file(name, append ? platform::OpenMode::Append : platform::OpenMode::Truncate);
  if (!file) {
    return fail((append ? "Failed to open update file for append: " : "Failed to create update file: ") +
                file.error().message());
  }
  if (auto written = file->write(data.data(), data.size()); !written) {
    return fail("Failed to write update data: " + written.error().message());
  }
  // Nothing was synced, so a delayed write error may surface only at close.
  if (auto closed = file->close(); !closed) {
    return fail("Failed to write update data: " + closed.error().message());
  }
  // Built from the cache path and the sanitized name, which may differ from the filename passed
  // in.
  return platform::lossy_utf8(platform::join_path(folder_path, name));
}

Status launch_installer(std::string_view path) {
  const std::string converted = platform::to_native_separators(path);
  // Separators are converted first, so the check and the launch use the same native path.
  if (!platform::stat_path(converted, true)) return fail("Installer file not found at: " + converted);
  if (auto opened = platform::open_with_system(converted); !opened) {
    return fail("Failed to launch installer: " + opened.error().message());
  }
  return {};
}

}  // namespace kova::updater
