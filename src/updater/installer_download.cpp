/*
 * Streams an installer from an HTTPS or loopback address into a temporary file in the private
 * cache folder, and renames it to its final name only once the body has ended cleanly and is
 * complete. download_file_native opens the transfer, requires status 200, reads the announced size
 * through parse_content_length, and caps the body at that size or at the unannounced limit.
 * installer_file_name and temporary_download_path derive the names it uses. Progress goes to the
 * host as JSON built by to_json, at most once per kProgressInterval and once more after the
 * rename; send_progress swallows any emit failure.
 */
#include "updater/installer_download.h"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "engine/models_json.h"
#include "platform/paths.h"
#include "updater/update_address.h"
#include "updater/update_cache.h"

namespace kova::updater {

namespace {

using Clock = std::chrono::steady_clock;

// Plain ASCII range tests, so the result never depends on the C locale.
bool is_kept_name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// The same six characters std::isspace accepts in the C locale, without the locale lookup or the
// unsigned char cast.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void send_progress(commands::Host& app, const UpdateDownloadProgress& progress) {
  // The page may be gone or slow; a lost event never affects the transfer.
  try {
    app.emit(kProgressEvent, to_json(progress));
  } catch (...) {
  }
}

}  // namespace

// The byte counts go through std::to_string and the two doubles through models::json_number; every
// value is numeric, so nothing needs escaping.
std::string to_json(const UpdateDownloadProgress& progress) {
  return "{\"downloaded\":" + std::to_string(progress.downloaded) + ",\"total\":" + std::to_string(progress.total) +
         ",\"percent\":" + models::json_number(progress.percent) +
         ",\"speed_bps\":" + models::json_number(progress.speed_bps) + "}";
}

// Bytes outside the set are dropped, not replaced, so separators and multi-byte UTF-8 vanish:
// "../a b.exe" becomes "..ab.exe".
std::string sanitize_update_file_name(std::string_view filename) {
  std::string kept;
  for (char c : filename) {
    if (is_kept_name_character(c)) kept.push_back(c);
  }
  return kept;
}

std::string installer_file_name(std::string_view filename) {
  std::string name = sanitize_update_file_name(filename);
  // A name made only of dots, such as "..." left from "/...", has no character other than '.', so
  // find_first_not_of returns npos.
  if (name.find_first_not_of('.') == std::string::npos) return std::string(kDefaultInstallerName);
  return name;
}

std::string temporary_download_path(std::string_view final_path) {
  // Stays 0 when no separator is found, so the whole text is taken as the file name.
  std::size_t name_start = 0;
  // Scans backward for the last separator; name_start ends up just past it.
  for (std::size_t i = final_path.size(); i > 0; --i) {
    if (platform::is_separator(final_path[i - 1])) {
      name_start = i;
      break;
    }
  }
  const std::string_view name = final_path.substr(name_start);
  const std::size_t dot = name.rfind('.');
  std::string temporary(final_path);
  // rfind finds the last dot, so dot == 0 means the name's only dot leads it: "setup" and ".cfg"
  // become "setup.exe.part" and ".cfg.exe.part".
  if (dot == std::string_view::npos || dot == 0) {
    temporary += ".exe.part";
  } else {
    // Cuts right after the name's last dot, keeping it: "Kova-1.2.msi" becomes
    // "Kova-1.2.exe.part". The dot is searched in the name only, so a dot in a folder name is
    // never used.
    temporary.resize(name_start + dot + 1);
    temporary += "exe.part";
  }
  return temporary;
}

Result<std::uint64_t> parse_content_length(const std::optional<std::string>& header) {
  // A missing or empty header means the size is unknown, reported as 0.
  if (!header || header->empty()) return std::uint64_t{0};
  // NULs are trimmed before blanks, so " 12 \0" becomes "12", while "12\0 " keeps its NUL once the
  // blank is gone and yields 0.
  std::string_view text(*header);
  while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // A lone '+', a minus sign, a decimal point or an inner blank all give 0, the unknown size,
  // rather than a failure.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::uint64_t{0};
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as value * 10 + digit fits exactly when value <= (UINT64_MAX -
    // digit) / 10. For 18446744073709551615 the last step has value 1844674407370955161 and digit
    // 5, and (UINT64_MAX - 5) / 10 equals that value, so it passes; a last digit of 6 fails.
    if (value > (UINT64_MAX - digit) / 10) return fail("Download server sent a Content-Length beyond 64 bits");
    value = value * 10 + digit;
  }
  return value;
}

Result<std::string> download_file_native(commands::Host& app, std::string_view url, const std::string& final_path,
                                         std::string_view library_name, std::uint64_t unannounced_limit,
                                         TransferLimits limits) {
  using namespace wininet_dyn;
  // Checked before open_transfer is called, so a refused address opens no connection.
  if (!is_secure_update_address(url)) return fail("Download address must use HTTPS: " + std::string(url));
  auto transfer = open_transfer(url, {}, "Failed to connect to download URL: ", library_name, std::move(limits));
  if (!transfer) return fail(transfer.error());
  const WinInetApi& api = transfer->api;
  const SafeHandle& request = transfer->request;

  const auto status = api.query_status_code(request);
  // Only 200 passes, 206 included among the refused; a status that cannot be read is reported as
  // HTTP 0.
  if (!status || *status != 200) return fail("Download server returned HTTP " + std::to_string(status.value_or(0)));

  // Only an overflowing Content-Length fails here; any other unusable text gives total 0.
  const auto announced = parse_content_length(api.query_content_length(request));
  if (!announced) return fail(announced.error());
  const std::uint64_t total = *announced;
  // A body may not go past its announced size, and one without any may not
  // grow without end.
  const std::uint64_t most = total > 0 ? total : unannounced_limit;
  const std::string too_long =
      total > 0 ? "Download exceeded its announced size of " + std::to_string(total) + " bytes"
                : "Download without an announced size exceeded " + std::to_string(unannounced_limit) + " bytes";

  // The files are reached through the opened cache folder, never by their paths.
  // The path is UTF-8; std::filesystem would read narrow text in the ANSI
  // code page on Windows.
  const auto final_fs_path = platform::path_from_text(final_path);
  // A bare file name has no parent path, so the current folder "." is opened as the cache folder.
  const std::string folder_path =
      final_fs_path.has_parent_path() ? platform::path_to_text(final_fs_path.parent_path()) : ".";
  auto folder = open_private_cache(folder_path, "Failed to create download folder: ");
  if (!folder) return fail(folder.error());
  const std::string final_name = platform::path_to_text(final_fs_path.filename());
  // Applied to the bare file name, so the result is a name inside folder, not a path.
  const std::string temporary_name = temporary_download_path(final_name);

  // Truncate overwrites from its start any leftover file under the same temporary name.
  auto file = folder->open_file(temporary_name, platform::OpenMode::Truncate);
  if (!file) return fail("Failed to create temporary download file: " + file.error().message());

  std::vector<char> block(kDownloadBlockSize, 0);
  std::uint64_t downloaded = 0;
  const Clock::time_point start = Clock::now();
  // Starts at start, so the first progress event waits a full interval.
  Clock::time_point last_event = start;
  for (;;) {
    const auto count = api.read(request, block.data(), block.size());
    // A failed read, including one ended by the transfer limits, removes the partial file before
    // failing.
    if (!count) {
      (void)folder->remove_file(temporary_name);
      (void)file->close();
      return fail("Connection interrupted while downloading update");
    }
    // A read of zero bytes is the end of the body.
    if (*count == 0) {
      // On stable storage before it can be renamed into place: a crash after
      // the rename must not leave an installer with holes under the final name.
      auto synced = file->sync();
      (void)file->close();  // after a good sync the content is safe; a close error adds nothing
      // After a failed sync the file keeps its temporary name; the final name is not touched.
      if (!synced) return fail("Failed to write update chunk: " + synced.error().message());
      break;
    }
    // Written as most - downloaded so the test cannot overflow, since every accepted block keeps
    // downloaded at or below most. Example: total 100000 with 65536 already downloaded; a further
    // 65536-byte block exceeds the 34464 left and fails.
    if (*count > most - downloaded) {
      (void)folder->remove_file(temporary_name);
      (void)file->close();
      return fail(too_long);
    }
    if (auto written = file->write(block.data(), *count); !written) {
      (void)file->close();
      return fail("Failed to write update chunk: " + written.error().message());
    }
    downloaded += *count;

    const Clock::time_point now = Clock::now();
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_event) >= kProgressInterval) {
      UpdateDownloadProgress progress;
      progress.downloaded = downloaded;
      progress.total = total;
      // Capped at 100; always 0 when no size was announced, as there is no total to divide by.
      progress.percent =
          total > 0 ? std::min(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0, 100.0) : 0.0;
      // The divisor is at least kLeastElapsedSeconds (0.05 s), so a block read right at the start
      // reports at most 20 times its size per second instead of dividing by almost zero.
      progress.speed_bps = static_cast<double>(downloaded) / std::max(seconds_since(start), kLeastElapsedSeconds);
      send_progress(app, progress);
      // Read after emitting, so time spent in send_progress counts toward the next interval.
      last_event = Clock::now();
    }
  }

  // Reached only after a clean end of body; an empty body is refused even when no size was
  // announced.
  if (downloaded == 0) {
    (void)folder->remove_file(temporary_name);
    return fail("Downloaded update file is empty");
  }
  // With total 0 this never applies, so an unannounced body of any length up to the limit is
  // accepted.
  if (downloaded < total) {
    (void)folder->remove_file(temporary_name);
    return fail("Incomplete download: received " + std::to_string(downloaded) + " of " + std::to_string(total) +
                " bytes");
  }

  // An existing file under the final name is removed first with its result ignored; only a failed
  // rename ends the download here.
  if (folder->contains(final_name)) (void)folder->remove_file(final_name);
  if (auto renamed = folder->rename(temporary_name, final_name); !renamed) {
    // On failure the complete temporary file stays in the folder under its temporary name.
    return fail("Failed to finalize downloaded installer: " + renamed.error().message());
  }

  UpdateDownloadProgress final_progress;
  final_progress.downloaded = downloaded;
  // Without an announced size the last event gives the received count as the total, alongside
  // percent 100.
  final_progress.total = total > 0 ? total : downloaded;
  final_progress.percent = 100.0;
  final_progress.speed_bps = static_cast<double>(downloaded) / std::max(seconds_since(start), kLeastElapsedSeconds);
  send_progress(app, final_progress);

  // Returns the caller's own path as lossy UTF-8, not a path rebuilt from the folder.
  return platform::lossy_utf8(final_path);
}

}  // namespace kova::updater
