#include "updater/update_cache.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <filesystem>
#include <system_error>

#include "platform/file_stat.h"
#include "platform/files_extra.h"
#include "platform/os_error.h"
#include "platform/output_file.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace kova::updater {

namespace {

bool is_letter_or_number(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  return (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

}  // namespace

Result<std::string> update_cache_path() {
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) return fail(platform::OsError{error.value()}.message());
  return platform::join_path(platform::path_to_text(temporary), kUpdateCacheFolderName);
}

Result<std::string> get_update_cache_dir() {
  auto folder = update_cache_path();
  if (!folder) return fail("Failed to create update cache directory: " + folder.error());
  if (auto created = platform::create_directories(*folder); !created) {
    return fail("Failed to create update cache directory: " + created.error().message());
  }
  return folder;
}

std::string sanitize_chunk_file_name(std::string_view filename) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(filename.data());
  const auto length = static_cast<std::int32_t>(filename.size());
  std::string kept;
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    const bool keep = c == '-' || c == '.' || c == '_' || (c >= 0 && is_letter_or_number(c));
    if (keep) kept.append(filename.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return kept;
}

Result<std::string> save_update_chunk(std::string_view filename, const std::vector<std::uint8_t>& data, bool append) {
  const std::string name = sanitize_chunk_file_name(filename);
  if (name.empty()) return fail("Invalid update file name.");

  auto folder = get_update_cache_dir();
  if (!folder) return fail(folder.error());
  const std::string path = platform::join_path(*folder, name);

  auto file = platform::OutputFile::open(path, append ? platform::OpenMode::Append : platform::OpenMode::Truncate);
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
  return platform::lossy_utf8(path);
}

Status launch_installer(std::string_view path) {
  const std::string converted = platform::to_native_separators(path);
  if (!platform::stat_path(converted, true)) return fail("Installer file not found at: " + converted);
  if (auto opened = platform::open_with_system(converted); !opened) {
    return fail("Failed to launch installer: " + opened.error().message());
  }
  return {};
}

}  // namespace kova::updater
