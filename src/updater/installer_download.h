// The installer download: streams the response body into "<name>.exe.part" in
// the update cache folder, reports `update-download-progress` at most every
// 100 ms plus once at the end, tests the result for completeness and only
// then moves it to its final name, so no half-written installer ever stands
// there.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/host.h"
#include "platform/result.h"
#include "updater/transfer_limits.h"
#include "updater/wininet_dyn.h"

namespace kova::updater {

inline constexpr std::string_view kProgressEvent = "update-download-progress";
inline constexpr std::string_view kDefaultInstallerName = "KovaBackup-Setup.exe";
inline constexpr std::size_t kDownloadBlockSize = 64 * 1024;
inline constexpr std::chrono::milliseconds kProgressInterval{100};
inline constexpr double kLeastElapsedSeconds = 0.05;

// The payload of `update-download-progress`.
struct UpdateDownloadProgress {
  std::uint64_t downloaded = 0;  // bytes written to the temporary file so far
  std::uint64_t total = 0;       // announced size, 0 when unknown
  double percent = 0.0;          // 0 to 100
  double speed_bps = 0.0;        // average bytes per second since the start
};

// Compact JSON with the keys in declared order.
std::string to_json(const UpdateDownloadProgress& progress);

// Keeps the ASCII letters and digits, '-', '.' and '_', in order.
std::string sanitize_update_file_name(std::string_view filename);

// The installer's file name for the page's `filename`: the sanitized name, or
// the default name when nothing (or nothing but dots, which would name the
// cache folder or its parent) is left.
std::string installer_file_name(std::string_view filename);

// The final path with its file name's extension replaced by "exe.part"
// (a name without an extension gets ".exe.part" appended; a leading '.' alone
// does not start an extension).
std::string temporary_download_path(std::string_view final_path);

// The most a download without an announced size may receive: far above any
// real installer, and a bound on the disk a server that never ends its body
// can fill.
inline constexpr std::uint64_t kUnannouncedDownloadLimit = std::uint64_t{4} << 30;  // 4 GiB

// The announced size from the Content-Length text: blanks (and NULs) around it
// removed, an optional '+' and at least one digit; 0 for anything else, which
// means the size is unknown. A number beyond 64 bits fails with "Download
// server sent a Content-Length beyond 64 bits": taken as unknown, a body cut
// short would pass as complete.
Result<std::uint64_t> parse_content_length(const std::optional<std::string>& header);

// Downloads the URL to the final path, sending progress events through the
// host. The final path's folder is the private cache folder (made or taken as
// update_cache.h says); the temporary file and the final name are reached
// through it, never through a link. The body may not go past its announced
// size, nor past unannounced_limit when none was announced. A transfer that
// goes past its limits (by default the least rate of download_limits()) ends
// like a broken connection: "Failed to connect to download URL: {url}" before
// the response's headers, "Connection interrupted while downloading update"
// (the temporary file removed) after. The final path as text, or the message
// of the first failure.
Result<std::string> download_file_native(commands::Host& app, std::string_view url, const std::string& final_path,
                                         std::string_view library_name = wininet_dyn::kLibraryName,
                                         std::uint64_t unannounced_limit = kUnannouncedDownloadLimit,
                                         TransferLimits limits = download_limits());

}  // namespace kova::updater
