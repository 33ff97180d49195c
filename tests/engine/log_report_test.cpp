/*
 * Tests the plain-text backup report. format_backup_log builds the whole report as one string from
 * a BackupSummary, a list of audit lines and a flag that is true for the errors-only level and
 * false for the detailed one. write_backup_log puts exactly that string at a path: it creates
 * missing folders and replaces an earlier report, but it leaves alone a file that is_backup_report
 * does not recognise. report_name decides whether an entry's name goes into a report line as it
 * stands or in a quoted, escaped form. The last test drives two real runs through the harness and
 * reads the report each one leaves.
 */
#include "engine/log_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/planner.h"
#include "engine/quoted_path.h"
#include "platform/paths.h"
#include "support/run_harness.h"
#include "support/state_folder.h"
#include "support/temp_tree.h"

namespace kova::sync_engine {
namespace {

using kova::testing::kWindows;
using kova::testing::TempTree;
using platform::ErrorKind;
using platform::OsError;
using models::BackupSummary;

// Every report starts with these three lines. Each is 58 characters plus a newline, which is the 3
// * 59 checked below.
const std::string kHeader =
    "==========================================================\n"
    "                KOVA BACKUP LOG REPORT                    \n"
    "==========================================================\n";
// The rule closes the block of figures and follows the "Errors/Warnings" line in every expected
// report.
const std::string kRule = "----------------------------------------------------------\n";
// The leading newline leaves a blank line before the closing banner. The final newline makes every
// report end in a line feed. Its size is 1 + 55 + 1.
const std::string kEnd = "\n==================== END OF REPORT ====================\n";

// A successful run with no errors. 490120 bytes is 478.63... KiB and so shows as "478.6 KB", and
// 0.5 seconds shows as "0.50s".
BackupSummary clean_summary() {
  BackupSummary summary;
  summary.success = true;
  summary.files_copied = 3;
  summary.files_deleted = 1;
  summary.bytes_transferred = 490120;
  summary.elapsed_seconds = 0.5;
  return summary;
}

// Setting success to false gives the "COMPLETED WITH WARNINGS" status. 12.3456 seconds rounds to
// "12.35s", and 1536 bytes is exactly 1.5 KiB. The first error text is also the second line of
// kAudit.
BackupSummary summary_with_errors() {
  BackupSummary summary;
  summary.success = false;
  summary.files_copied = 1;
  summary.files_deleted = 0;
  summary.bytes_transferred = 1536;
  summary.elapsed_seconds = 12.3456;
  summary.errors = {"Error copying \"/src/b.txt\": No such file or directory (os error 2)",
                    "Operation cancelled by user"};
  return summary;
}

// The audit lines are printed only at the detailed level, each indented by two spaces.
const std::vector<std::string> kAudit = {
    "[COPIED] a.txt (1536 bytes)",
    "[ERROR] Error copying \"/src/b.txt\": No such file or directory (os error 2)",
};

// The frame constants are checked on their own, so a change in their widths fails here as well as
// in the byte-for-byte tests.
TEST(LogReport, FrameLinesHaveTheirFixedWidths) {
  const std::string text = format_backup_log(clean_summary(), {}, true);
  EXPECT_EQ(kHeader.size(), 3 * 59U);
  EXPECT_EQ(kRule.size(), 59U);
  EXPECT_EQ(kEnd.size(), 1 + 55 + 1U);
  EXPECT_EQ(text.substr(0, kHeader.size()), kHeader);
}

// At the errors-only level with no errors, nothing follows the rule except the closing banner:
// there is no errors section and no audit section.
TEST(LogReport, ErrorsOnlyRunWithoutErrorsByteForByte) {
  const std::string expected = kHeader +
                               "Status: SUCCESS\n"
                               "Files Copied: 3\n"
                               "Files Deleted: 1\n"
                               "Bytes Transferred: 490120 (478.6 KB)\n"
                               "Elapsed Duration: 0.50s\n"
                               "Errors/Warnings: 0\n" +
                               kRule + kEnd;
  // The audit trail is left out at the errors-only level however long it is.
  EXPECT_EQ(format_backup_log(clean_summary(), kAudit, true), expected);
}

// At the detailed level the rule is followed by a blank line, the errors section with one indented
// bullet line per error, a blank line, and the audit section. The blank line before the banner
// comes from kEnd's own leading newline.
TEST(LogReport, AuditRunWithErrorsByteForByte) {
  const std::string expected = kHeader +
                               "Status: COMPLETED WITH WARNINGS\n"
                               "Files Copied: 1\n"
                               "Files Deleted: 0\n"
                               "Bytes Transferred: 1536 (1.5 KB)\n"
                               "Elapsed Duration: 12.35s\n"
                               "Errors/Warnings: 2\n" +
                               kRule +
                               "\n"
                               "[ERRORS & WARNINGS]:\n"
                               "  \xE2\x80\xA2 Error copying \"/src/b.txt\": No such file or directory (os error 2)\n"
                               "  \xE2\x80\xA2 Operation cancelled by user\n"
                               "\n"
                               "[DETAILED AUDIT TRAIL]:\n"
                               "  [COPIED] a.txt (1536 bytes)\n"
                               "  [ERROR] Error copying \"/src/b.txt\": No such file or directory (os error 2)\n" +
                               kEnd;
  // Passing false as the third argument selects the detailed level.
  EXPECT_EQ(format_backup_log(summary_with_errors(), kAudit, false), expected);
}

// The audit heading appears only when there are audit lines. With none, the detailed report is
// byte-for-byte the errors-only one.
TEST(LogReport, DetailedLevelWithEmptyAuditTrailHasNoAuditHeading) {
  const std::string text = format_backup_log(clean_summary(), {}, false);
  EXPECT_EQ(text.find("[DETAILED AUDIT TRAIL]"), std::string::npos);
  EXPECT_EQ(text, format_backup_log(clean_summary(), {}, true));
}

// The duration is rounded to two decimals and stays in seconds: 0.004 gives 0.00, 0.006 gives
// 0.01, and 61 stays "61.00" rather than becoming minutes.
TEST(LogReport, DurationHasExactlyTwoDecimals) {
  const struct {
    double seconds;
    const char* shown;
  } cases[] = {{0.0, "0.00"}, {0.5, "0.50"}, {0.004, "0.00"}, {0.006, "0.01"}, {61.0, "61.00"}, {3.14159, "3.14"}};
  for (const auto& c : cases) {
    auto summary = clean_summary();
    summary.elapsed_seconds = c.seconds;
    const std::string text = format_backup_log(summary, {}, true);
    // The search text starts with a newline and ends with "s\n", so it matches only a whole
    // duration line.
    EXPECT_NE(text.find(std::string("\nElapsed Duration: ") + c.shown + "s\n"), std::string::npos) << c.seconds;
  }
}

// The file must hold the formatted string exactly. Its first byte being '=' means there is no
// byte-order mark, no '\r' appears anywhere, and the last byte is the newline from kEnd.
TEST(LogReport, WritesUtf8WithLineFeedsAndNoByteOrderMark) {
  TempTree tree;
  const std::string path = tree.path("report.txt").string();
  ASSERT_TRUE(write_backup_log(path, summary_with_errors(), kAudit, false).ok());
  const std::string written = tree.read("report.txt");
  EXPECT_EQ(written, format_backup_log(summary_with_errors(), kAudit, false));
  EXPECT_EQ(written.front(), '=');  // no byte-order mark
  EXPECT_EQ(written.find('\r'), std::string::npos);
  EXPECT_EQ(written.back(), '\n');
}

// None of the three folders exist beforehand, so each level has to be created before the file is
// opened.
TEST(LogReport, CreatesTheMissingFolderChain) {
  TempTree tree;
  const std::string path = tree.path("a/b/c/report.txt").string();
  ASSERT_TRUE(write_backup_log(path, clean_summary(), {}, true).ok());
  EXPECT_EQ(tree.read("a/b/c/report.txt"), format_backup_log(clean_summary(), {}, true));
}

// The earlier report, padded to 300 errors, is far longer than the new one. Requiring exact
// equality means no tail of the old text may remain after the write.
TEST(LogReport, OverwritesAnExistingReportInsteadOfAppending) {
  TempTree tree;
  BackupSummary long_one = summary_with_errors();
  long_one.errors.resize(300, "an earlier run's error");
  tree.file("report.txt", format_backup_log(long_one, kAudit, false));
  const std::string path = tree.path("report.txt").string();
  ASSERT_TRUE(write_backup_log(path, clean_summary(), {}, true).ok());
  EXPECT_EQ(tree.read("report.txt"), format_backup_log(clean_summary(), {}, true));
}

// A file at the report's path that is not a report is the user's: it is
// never replaced, and the failure is the write's.
TEST(LogReport, NeverReplacesAUsersFileOfTheSameName) {
  // Each case is a file at the report path that is not a complete report. The write must fail and
  // leave its content untouched.
  struct Case {
    const char* why;
    std::string content;
  };
  const Case cases[] = {
      {"the user's notes", "my own notes, not a report\n"},
      {"an empty file", ""},
      {"the header cut short", kHeader.substr(0, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempTree tree;
    tree.file("backup_report.txt", c.content);
    // tree.text gives the path as text, the form write_backup_log takes.
    const auto result = write_backup_log(tree.text("backup_report.txt"), clean_summary(), {}, true);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), ErrorKind::AlreadyExists);
    // The message is the one OsError gives for AlreadyExists, not text specific to the report
    // writer.
    EXPECT_EQ(result.error().message(), OsError::of(ErrorKind::AlreadyExists).message());
    EXPECT_EQ(tree.read("backup_report.txt"), c.content);
    // A 100-byte prefix falls short of the 177-byte header, so even a report cut off in its header
    // is not recognised.
    EXPECT_FALSE(is_backup_report(tree.path("backup_report.txt").string()));
  }
  // A complete report is recognised, and a path with no file behind it is not.
  TempTree tree;
  tree.file("report.txt", format_backup_log(clean_summary(), {}, true));
  EXPECT_TRUE(is_backup_report(tree.path("report.txt").string()));
  EXPECT_FALSE(is_backup_report(tree.path("missing.txt").string()));
}

// When a folder already sits at the report path, the writer returns the system's error kind. The
// POSIX message text is checked only off Windows.
TEST(LogReport, PathThatIsAFolderFailsWithTheSystemError) {
  TempTree tree;
  tree.dir("report.txt");
  const auto result = write_backup_log(tree.text("report.txt"), clean_summary(), {}, true);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ErrorKind::IsAFolder);
  if constexpr (!kWindows) {
    EXPECT_EQ(result.error().message(), "Is a directory (os error 21)");
  }
}

// A plain file stands where a folder must be created, so creating the chain cannot succeed. The
// failure comes back as the error from opening the report file.
TEST(LogReport, FolderThatCannotBeCreatedSurfacesAsTheOpenError) {
  TempTree tree;
  tree.file("blocker", "a file where a folder should be");
  const auto result = write_backup_log(tree.text("blocker/sub/report.txt"), clean_summary(), {}, true);
  ASSERT_FALSE(result.ok());
  // Windows says the path is not found where POSIX says a name on it is no folder.
  EXPECT_EQ(result.error().kind(), kWindows ? ErrorKind::NotFound : ErrorKind::NotAFolder);
  if constexpr (!kWindows) {
    EXPECT_EQ(result.error().message(), "Not a directory (os error 20)");
  }
}

// ------------------------------------------------------- names in report lines

// An entry is named as it stands, whatever letters, marks, spaces, joiners or
// separators it holds; only what could end the line early, reorder it on
// screen, or pass for a quoted name brings the quoted form.
TEST(ReportName, AsItStandsUnlessItCouldBreakTheLine) {
  const struct {
    std::string name;
    std::string shown;  // empty: as it stands
  } cases[] = {
      {"plain name.txt", ""},
      {"sub/b.txt", ""},
      {"sub\\b.txt", ""},                                         // the Windows separator
      {"Cafe\xCC\x81.txt", ""},                                   // combining acute accent
      {"nb\xC2\xA0sp", ""},                                       // no-break space
      {"wide\xE3\x80\x80space", ""},                              // ideographic space
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB.png", ""},  // joined by U+200D
      {"zw\xE2\x80\x8Cnj", ""},                                   // zero-width non-joiner
      {"soft\xC2\xAD", ""},                                       // soft hyphen
      {"\xE6\x97\xA5\xE6\x9C\xAC", ""},
      {"say \"hi\"", ""},
      {"it's", ""},
      {"a.txt (5 bytes)", ""},
      {"a\nb", "\"a\\nb\""},
      {"a\rb", "\"a\\rb\""},
      {"tab\there", "\"tab\\there\""},
      {"bell\x07", "\"bell\\u{7}\""},
      {"del\x7F", "\"del\\u{7f}\""},
      {"nel\xC2\x85", "\"nel\\u{85}\""},               // next line, a C1 control
      {"ls\xE2\x80\xA8", "\"ls\\u{2028}\""},           // line separator
      {"ps\xE2\x80\xA9", "\"ps\\u{2029}\""},           // paragraph separator
      {"\xE2\x80\xAEtxt.exe", "\"\\u{202e}txt.exe\""},  // right-to-left override
      {"rlm\xE2\x80\x8F", "\"rlm\\u{200f}\""},
      {"isolate\xE2\x81\xA7", "\"isolate\\u{2067}\""},
      {"bad\xFF", "\"bad\\xFF\""},
      {"cut\xE2\x82", "\"cut\\xE2\\x82\""},
      {"\"quoted\"", "\"\\\"quoted\\\"\""},  // would pass for a quoted name
      {"sub\\a\nb", "\"sub\\\\a\\nb\""},      // once quoted, every backslash is escaped
  };
  // When "shown" is empty, the name itself is the expected result.
  for (const auto& c : cases) EXPECT_EQ(report_name(c.name), c.shown.empty() ? c.name : c.shown) << c.name;
}

// The audit lines of a real run, copies and deletions, below the top folder
// and with marks, spaces and joiners: every name as the system writes it,
// with its own separator.
TEST(ReportName, RunsNameEntriesBelowTheTopFolderAsTheyStand) {
  kova::testing::ScopedStateFolder state;
  TempTree tree;
  // The names include nested folders, a combining mark, a no-break space and a joined sequence.
  // None of them should bring the quoted form.
  const std::vector<std::string> names = {"sub/b.txt", "sub/deeper/Cafe\xCC\x81.txt", "nb\xC2\xA0sp.txt",
                                          "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB.txt"};
  // "twelve bytes" is 12 bytes long, which gives the "(12 bytes)" suffix expected in each copy
  // line.
  for (const auto& name : names) tree.file("src/" + name, "twelve bytes");
  // A file that stays, so that the mirror is not refused for deleting every
  // file of the backup.
  tree.file("src/keep.txt", "twelve bytes");
  // The preview is rebuilt from the current tree on each call, so the mirror plan sees the files
  // deleted from src in between.
  const auto plan = [&](models::SyncMode mode) {
    return generate_preview_with_exclusions(tree.text("src"), tree.text("dst"), mode,
                                            models::MissingFilePolicy::RestoreToDestination, {});
  };
  // The full_audit level makes the report list every entry. The report file sits outside both src
  // and dst.
  kova::testing::Harness h;
  h.options.log_level = "full_audit";
  h.options.log_path = tree.text("report.txt");

  // SafeBackup copies every file into dst, so each name should appear once as a [COPIED] line.
  ASSERT_TRUE(h.run(plan(models::SyncMode::SafeBackup)).success);
  std::string report = tree.read("report.txt");
  for (const auto& name : names) {
    // Names are expected with the platform's own separator. On Windows that is a backslash, which
    // report_name leaves as it stands.
    const std::string line = "\n  [COPIED] " + platform::to_native_separators(name) + " (12 bytes)\n";
    EXPECT_NE(report.find(line), std::string::npos) << line << report;
  }

  // The files are removed first and then the emptied "deeper" folder, so ExactMirror must delete
  // the files and that folder from dst while keep.txt stays.
  for (const auto& name : names) std::filesystem::remove(kova::testing::long_form(tree.path("src/" + name)));
  std::filesystem::remove(kova::testing::long_form(tree.path("src/sub/deeper")));
  ASSERT_TRUE(h.run(plan(models::SyncMode::ExactMirror)).success);
  report = tree.read("report.txt");
  for (const auto& name : names) {
    const std::string line = "\n  [DELETED] " + platform::to_native_separators(name) + "\n";
    EXPECT_NE(report.find(line), std::string::npos) << line << report;
  }
  // A deleted folder gets its own [DELETED DIR] line, with no size.
  const std::string folder_line = "\n  [DELETED DIR] " + platform::to_native_separators("sub/deeper") + "\n";
  EXPECT_NE(report.find(folder_line), std::string::npos) << folder_line << report;
  // No quote appears anywhere in the report, which confirms that no name was given the quoted
  // form.
  EXPECT_EQ(report.find('"'), std::string::npos) << report;
}

}  // namespace
}  // namespace kova::sync_engine
