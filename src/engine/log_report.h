// The plain-text report of one backup run, meant for people: a fixed header,
// status and counts, the errors and warnings, and at the detailed level the
// audit trail of what the run did. UTF-8 without a byte-order mark, every line
// ended by a single line feed.
#pragma once

#include <string>
#include <vector>

#include "engine/models.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace kova::sync_engine {

// True when path is a regular file (a link to one followed) that begins as
// every report begins: how a report written earlier is told apart from a
// user's file of the same name.
bool is_backup_report(const std::string& path);

// The report's text.
std::string format_backup_log(const models::BackupSummary& summary, const std::vector<std::string>& audit_trail,
                              bool errors_only);

// Writes the report to path, creating the missing folders above it first.
// The text goes to a temporary file beside it, flushed and renamed over the
// path, so an entry already there is replaced as a whole and never written
// through. A regular file there that is not a report is the user's and is
// never replaced: that fails as AlreadyExists. Returns the first file-system error
// met.
Result<void, platform::OsError> write_backup_log(const std::string& path, const models::BackupSummary& summary,
                                                 const std::vector<std::string>& audit_trail, bool errors_only);

}  // namespace kova::sync_engine
