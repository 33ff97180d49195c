// The check that the run and preview commands make before they plan: the
// destination must be given, every source must exist, no source may be the
// destination, contain it or lie inside it, and no two sources may land in
// one place of the destination.
//
// The texts are trimmed and normalised once, into the one form that is both
// checked here and handed to the planner, so a path means the same to the
// check and to the run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/reserved_names.h"
#include "engine/white_space.h"
#include "platform/folder_identity.h"

namespace kova::commands {

// A source or the destination: `path` is the form that is checked and used,
// `as_given` the text as the user wrote it (trimmed where that is meant), for
// messages.
struct JobPath {
  std::string as_given;
  std::string path;
};

struct JobPaths {
  std::vector<JobPath> sources;  // blank entries left out
  JobPath destination;
};

// Trims a text by the Unicode White_Space property only when the text as
// typed names nothing: "Backup " beside "Backup" is its own folder. Blank
// texts are left out (a source) or blank (the destination). A source is then
// normalised as the planner takes sources (sync_engine::normalize_source_path:
// a ".." resolved by the file system, never by the text); the destination
// gets the native separators.
JobPaths normalize_job_paths(const std::vector<std::string>& sources, std::string_view destination);

// Where a path climbs to the root, by identity (platform::identity_chain).
// Tests stand in for the file system here to show a second mount.
using IdentityChainFn =
    std::function<Result<std::vector<platform::FileIdentity>, platform::OsError>(const std::string&)>;

// The first violation as the message the page shows, or nothing when the
// paths are acceptable. Messages quote the texts as given. A source is the
// destination, contains it or lies inside it when their canonical paths say
// so, or when the identities of the folders on the way up say so: a second
// mount of a folder cannot hide it. places says how the sources land and
// where the run writes its report: no source may land on a place the backup
// keeps for itself.
std::optional<std::string> validate_sync_paths(const JobPaths& paths, const sync_engine::ReservedPlaces& places = {},
                                               const IdentityChainFn& identity_chain = platform::identity_chain);

// normalize_job_paths, then the check.
std::optional<std::string> validate_sync_paths(const std::vector<std::string>& sources,
                                               const std::string& destination,
                                               const sync_engine::ReservedPlaces& places = {});

using text::is_blank;
using text::trim_white_space;

}  // namespace kova::commands
