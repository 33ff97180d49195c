#include "engine/log_report.h"

#include <cstdio>

#include "engine/atomic_copy.h"
#include "engine/format_bytes.h"
#include "platform/file_stat.h"
#include "platform/files_extra.h"
#include "platform/paths.h"

namespace kova::sync_engine {
namespace {

constexpr std::size_t kFrameWidth = 58;

std::string two_decimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

// The first three lines, the same in every report.
std::string report_header() {
  const std::string equals(kFrameWidth, '=');
  return equals + "\n" + std::string(16, ' ') + "KOVA BACKUP LOG REPORT" + std::string(20, ' ') + "\n" + equals + "\n";
}

}  // namespace

bool is_backup_report(const std::string& path) {
  auto file = platform::InputFile::open_regular(path);
  if (!file) return false;
  const std::string header = report_header();
  std::string head(header.size(), '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    auto read = file->read(head.data() + got, head.size() - got);
    if (!read || *read == 0) return false;
    got += *read;
  }
  return head == header;
}

std::string format_backup_log(const models::BackupSummary& summary, const std::vector<std::string>& audit_trail,
                              bool errors_only) {
  std::string out = report_header();
  out += summary.success ? "Status: SUCCESS\n" : "Status: COMPLETED WITH WARNINGS\n";
  out += "Files Copied: " + std::to_string(summary.files_copied) + "\n";
  out += "Files Deleted: " + std::to_string(summary.files_deleted) + "\n";
  out += "Bytes Transferred: " + std::to_string(summary.bytes_transferred) + " (" +
         scanner::format_bytes(summary.bytes_transferred) + ")\n";
  out += "Elapsed Duration: " + two_decimals(summary.elapsed_seconds) + "s\n";
  out += "Errors/Warnings: " + std::to_string(summary.errors.size()) + "\n";
  out += std::string(kFrameWidth, '-') + "\n";
  if (!summary.errors.empty()) {
    out += "\n[ERRORS & WARNINGS]:\n";
    // Two spaces, the bullet U+2022, one space.
    for (const auto& entry : summary.errors) out += "  \xE2\x80\xA2 " + entry + "\n";
  }
  if (!errors_only && !audit_trail.empty()) {
    out += "\n[DETAILED AUDIT TRAIL]:\n";
    for (const auto& line : audit_trail) out += "  " + line + "\n";
  }
  out += "\n";
  out += std::string(20, '=') + " END OF REPORT " + std::string(20, '=') + "\n";
  return out;
}

Result<void, platform::OsError> write_backup_log(const std::string& path, const models::BackupSummary& summary,
                                                 const std::vector<std::string>& audit_trail, bool errors_only) {
  // A folder that cannot be made is no error of its own: opening the file
  // then fails and says why.
  if (const auto parent = parent_of(path); parent && !parent->empty()) {
    (void)platform::create_directories(*parent);
  }
  // A file of the user's is never replaced: only an earlier report is, or
  // what holds nothing of the user's (a link, a FIFO).
  if (const auto existing = platform::stat_path(path, /*follow_links=*/false);
      existing && existing->kind == platform::FileKind::Regular && !is_backup_report(path)) {
    return Err{platform::OsError::of(platform::ErrorKind::AlreadyExists)};
  }
  // Written beside the path and renamed over it: whatever is at the path (an
  // old report, a link, a FIFO) is replaced, never written through or opened.
  // The temporary file is noted like a copy's, so that one left by a kill is
  // removed by a later run.
  const auto parent = parent_of(path);
  auto folder = platform::Directory::open(parent && !parent->empty() ? *parent : std::string("."));
  if (!folder) return Err{folder.error()};
  const TempJournalSession session;
  auto temp = create_noted_temp(*folder, std::string(platform::final_name(path)));
  if (!temp) return Err{temp.error()};
  const std::string content = format_backup_log(summary, audit_trail, errors_only);
  if (auto written = temp->file.write(content.data(), content.size()); !written) return written;
  return temp->file.commit();
}

}  // namespace kova::sync_engine
