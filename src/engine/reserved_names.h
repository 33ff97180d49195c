// The engine's own names and places: the folder of kept versions, the
// temporary copies, the run's report, and the two folders the system keeps
// at the top of a disk. They are exact names in exact places, never parts of
// names: "my_KovaVersions_list.txt" or "server_backup_report.txt" are the
// user's like any other name. A user's entry that cannot be handled because
// it stands on such a place is named in the plan's problems, never left out
// in silence.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova::sync_engine {

// The report's name when the run is given no path of its own.
inline constexpr std::string_view kDefaultReportName = "backup_report.txt";

// True when the two names (or keys) name one entry as this system's file
// systems compare names: byte for byte on POSIX; on Windows without regard to
// letter case, each character by its simple lower-case mapping (bytes that
// are not UTF-8 compared as they are), so "_kovaversions" there IS the
// versions folder.
bool same_name(std::string_view a, std::string_view b);

// The text by which same_name compares: the name itself on POSIX, its
// letters folded on Windows. Equal texts hash alike.
std::string name_for_comparison(std::string_view name);

// "_KovaVersions", compared as same_name compares.
bool is_versions_folder_name(std::string_view name);

// ".kova_tmp_{pid}_{n}" with both numbers in decimal digits; the prefix in
// any letter case where names ignore it.
bool is_temp_copy_name(std::string_view name);

// "{name}.{seconds}_{microseconds}.bak" or "{name}.{seconds}_{microseconds}_{n}.bak",
// the microseconds six digits: a version the engine kept.
bool is_kept_version_name(std::string_view name);

// "$RECYCLE.BIN" or "System Volume Information", in any letter case (the
// system writes both spellings of the first).
bool is_system_folder_name(std::string_view name);

// The key of the outermost versions folder on the way to key ('/' between
// names), key itself when it is one; nothing when no name on the way is one.
std::optional<std::string_view> versions_folder_of(std::string_view key);

// A versions folder as the engine leaves it: what lies below it (keys
// relative to the tree that holds it) is made of kept versions and nothing
// else: directly in it, or in folders named after the folders that files
// were deleted with.
bool is_kept_version_key(std::string_view versions_folder_key, std::string_view key, bool is_dir);

// The key of path below root ('/' between names), "" for root itself, or
// nothing when path does not lie below root. Decided on the texts, and where
// the texts differ (a link, "..", another spelling) on the folders
// themselves: root against the folder that holds path, by device and inode.
std::optional<std::string> place_below(const std::string& root, const std::string& path);

// What a place at the top of a destination is kept for.
enum class ReservedPlace { None, VersionsFolder, TempCopy, SystemFolder, Report };

// The place destination/name: report_key is the report's key below the
// destination, if it lies there.
ReservedPlace reserved_top_place(std::string_view name, const std::optional<std::string>& report_key);

// Why a source cannot land on a place, to follow "cannot be backed up into '{}': ".
std::string reserved_place_reason(ReservedPlace place);

// The plan's problem for a user's entry left out because of its place.
std::string left_out_as_versions_folder(std::string_view path);
std::string left_out_as_temp_copy(std::string_view path);
// A folder of kept versions in a one-way source: another backup's versions,
// left out, and said once per run.
std::string left_out_as_other_backups_versions(std::string_view path);
bool is_other_backups_versions_line(std::string_view line);
std::string left_out_for_report(std::string_view path, std::string_view report_path);

// How the sources of a run meet the destination, for the reserved-place check.
struct ReservedPlaces {
  // Where the run writes its report (its text is trimmed here); nothing when
  // it writes none.
  std::optional<std::string> report_path;
  // True: each source lands in its own sub-folder of the destination (a
  // backup job). False: the one source folder is laid over the destination
  // itself (a single folder pair, as a restore is).
  bool sources_in_sub_folders = true;
};

// The first source that would land on a place the run keeps for itself, or
// a report that would replace a user's file, as the message the page shows;
// nothing when there is none. sources are as the caller gives them (blank
// ones already left out).
std::optional<std::string> reserved_place_problem(const std::vector<std::string>& sources,
                                                  const std::string& destination, const ReservedPlaces& places);

}  // namespace kova::sync_engine
