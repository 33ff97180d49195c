// Paths are compared as lists of components of their canonical forms, so two
// spellings of one folder (a link, "..", a doubled slash) are the same folder.
// A destination that does not exist yet has no canonical form; comparing its
// raw text with canonical sources would let a new folder inside a source pass
// on the first run and be refused on every later one, so the existing part of
// it is canonicalised and the missing names are appended.
//
// Text alone cannot see a second mount of a folder (a bind mount, a disk
// mounted twice): its paths differ while its content is the same. So the
// folders on each path's way up to the root are also compared by identity
// (device and inode), which a second mount shares with the first.
#include "commands/path_validation.h"

#include <algorithm>
#include <utility>

#include "engine/multi_source.h"
#include "platform/canonical.h"
#include "platform/folder_identity.h"
#include "platform/file_stat.h"
#include "platform/paths.h"

namespace kova::commands {
namespace {

struct Components {
  bool rooted = false;
  std::vector<std::string> names;

  bool operator==(const Components&) const = default;

  bool starts_with(const Components& prefix) const {
    if (rooted != prefix.rooted || prefix.names.size() > names.size()) return false;
    for (std::size_t i = 0; i < prefix.names.size(); ++i) {
      if (names[i] != prefix.names[i]) return false;
    }
    return true;
  }
};

// Splits a path into its root and names. Empty names (doubled or trailing
// separators) and "." after the start carry no meaning and are left out;
// ".." is kept, since only the file system knows what it leads to.
Components split_components(std::string_view path) {
  Components out;
  out.rooted = !path.empty() && platform::is_separator(path.front());
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !platform::is_separator(path[end])) ++end;
    const std::string_view name = path.substr(start, end - start);
    if (!name.empty() && !(name == "." && !out.names.empty())) out.names.emplace_back(name);
    start = end + 1;
  }
  return out;
}

std::string join_components(bool rooted, const std::vector<std::string>& names, std::size_t count) {
  std::string path = rooted ? std::string(1, platform::native_separator()) : std::string();
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) path.push_back(platform::native_separator());
    path += names[i];
  }
  return path.empty() ? std::string(".") : path;
}

// The form a path is compared in: canonical when it exists; otherwise the
// canonical form of its nearest existing ancestor with the missing names
// appended ("." dropped, ".." taking one name back); the text itself when not
// even an ancestor resolves.
Components comparable_form(const std::string& path) {
  if (auto canonical = platform::canonical_path(path)) return split_components(*canonical);

  const Components given = split_components(path);
  for (std::size_t kept = given.names.size(); kept > 0;) {
    --kept;
    auto base = platform::canonical_path(join_components(given.rooted, given.names, kept));
    if (!base) continue;
    Components out = split_components(*base);
    for (std::size_t i = kept; i < given.names.size(); ++i) {
      const std::string& name = given.names[i];
      if (name == ".") continue;
      if (name == "..") {
        if (!out.names.empty()) out.names.pop_back();
        continue;
      }
      out.names.push_back(name);
    }
    return out;
  }
  return given;
}

// The identities on a path's way up, or nothing when they cannot be had (the
// text comparison then decides alone). For a destination that does not exist
// yet, those of its nearest existing folder.
struct Climb {
  std::vector<platform::FileIdentity> chain;
  bool reaches_path = false;  // chain.front() is the path itself, not an ancestor
};

std::optional<Climb> climb(const std::string& path, const IdentityChainFn& identity_chain) {
  if (auto chain = identity_chain(path)) return Climb{std::move(*chain), true};
  Components given = split_components(path);
  while (!given.names.empty()) {
    given.names.pop_back();
    if (auto chain = identity_chain(join_components(given.rooted, given.names, given.names.size()))) {
      return Climb{std::move(*chain), false};
    }
  }
  return std::nullopt;
}

bool holds(const std::vector<platform::FileIdentity>& chain, std::size_t from, const platform::FileIdentity& id) {
  return std::find(chain.begin() + static_cast<std::ptrdiff_t>(std::min(from, chain.size())), chain.end(), id) !=
         chain.end();
}

// How a source and the destination lie to each other, by text or identity.
enum class Relation { Apart, Same, DestinationInside, SourceInside };

Relation relate(const Components& source_form, const std::optional<Climb>& source_climb,
                const Components& destination_form, const std::optional<Climb>& destination_climb) {
  const bool by_identity = source_climb && destination_climb && source_climb->reaches_path;
  const platform::FileIdentity* source_id = by_identity ? &source_climb->chain.front() : nullptr;
  const auto& destination_chain = destination_climb ? destination_climb->chain : std::vector<platform::FileIdentity>{};
  const bool destination_is_there = by_identity && destination_climb->reaches_path;

  if (source_form == destination_form || (destination_is_there && destination_chain.front() == *source_id)) {
    return Relation::Same;
  }
  if (destination_form.starts_with(source_form) || (by_identity && holds(destination_chain, 0, *source_id))) {
    return Relation::DestinationInside;
  }
  if (source_form.starts_with(destination_form) ||
      (destination_is_there && holds(source_climb->chain, 1, destination_chain.front()))) {
    return Relation::SourceInside;
  }
  return Relation::Apart;
}

// Two sources that the plan would put in one place of the destination (two
// folders of one name, or a folder and a file): under an exact mirror each
// would delete the other's files on every other run. The sources are taken
// as the planner takes them (nested ones absorbed) and quoted as the caller
// wrote them.
std::optional<std::string> shared_place(const std::vector<JobPath>& sources, std::string_view destination) {
  // remove_nested_paths gives the planner's form of each root ('/' between
  // names on every platform), so the sources are matched in that form too.
  auto spelling_of = [&](const std::string& root) -> const std::string& {
    for (const auto& source : sources)
      if (sync_engine::normalize_source_path(source.path) == root) return source.as_given;
    return root;
  };
  std::vector<std::string> paths;
  paths.reserve(sources.size());
  for (const auto& source : sources) paths.push_back(source.path);
  sync_engine::DestinationPlaces places;
  for (const std::string& root : sync_engine::remove_nested_paths(paths)) {
    const auto stat = platform::stat_path(root, true);
    if (!stat || (stat->kind != platform::FileKind::Directory && stat->kind != platform::FileKind::Regular)) continue;
    const bool is_folder = stat->kind == platform::FileKind::Directory;
    if (auto holder = places.take(root, is_folder)) {
      return "Sources '" + spelling_of(*holder) + "' and '" + spelling_of(root) + "' cannot both be backed up into '" +
             platform::join_path(destination, sync_engine::DestinationPlaces::name_of(root, is_folder)) + "'.";
    }
  }
  return std::nullopt;
}

// The text a user typed, trimmed only where that changes nothing they could
// mean: a name that exists as typed ("Backup " beside "Backup") is taken as
// typed; otherwise the white space goes. A destination that does not exist
// yet is made under the trimmed name, never as " /media/usb/Backup" (a
// leading space would make it a folder of the working folder). A blank text
// stays blank.
std::string_view as_meant(std::string_view typed) {
  const std::string_view trimmed = trim_white_space(typed);
  if (trimmed.size() == typed.size() || trimmed.empty()) return trimmed;
  const auto as_typed = platform::stat_path(platform::to_native_separators(typed), /*follow_links=*/false);
  if (!as_typed) return trimmed;
  // Windows drops a name's trailing spaces itself: there both texts reach
  // one entry, and the plain text is the one to use.
  const auto plain = platform::stat_path(platform::to_native_separators(trimmed), /*follow_links=*/false);
  if (plain && plain->device == as_typed->device && plain->inode == as_typed->inode) return trimmed;
  return typed;
}

}  // namespace

JobPaths normalize_job_paths(const std::vector<std::string>& sources, std::string_view destination) {
  JobPaths paths;
  for (const auto& source : sources) {
    const std::string_view trimmed = as_meant(source);
    if (trimmed.empty()) continue;
    paths.sources.push_back(
        {std::string(trimmed), platform::to_native_separators(sync_engine::normalize_source_path(trimmed))});
  }
  const std::string_view trimmed_destination = as_meant(destination);
  paths.destination = {std::string(trimmed_destination), platform::to_native_separators(trimmed_destination)};
  return paths;
}

std::optional<std::string> validate_sync_paths(const JobPaths& paths, const sync_engine::ReservedPlaces& places,
                                               const IdentityChainFn& identity_chain) {
  const std::string& trimmed_destination = paths.destination.as_given;
  if (paths.destination.path.empty()) return "Destination folder cannot be empty.";
  const Components destination_form = comparable_form(paths.destination.path);
  const std::optional<Climb> destination_climb = climb(paths.destination.path, identity_chain);

  std::vector<JobPath> valid_sources;
  for (const auto& source : paths.sources) {
    const std::string& trimmed = source.as_given;
    if (!platform::stat_path(source.path, true)) {
      return "Source path does not exist: " + std::string(trim_white_space(trimmed));
    }
    const Components source_form = comparable_form(source.path);
    std::optional<Climb> source_climb;
    if (auto chain = identity_chain(source.path)) source_climb = Climb{std::move(*chain), true};
    switch (relate(source_form, source_climb, destination_form, destination_climb)) {
      case Relation::Same:
        return "Source and destination cannot be the same path: " + trimmed;
      case Relation::DestinationInside:
        return "Destination folder cannot be located inside source folder '" + trimmed + "'.";
      case Relation::SourceInside:
        return "Source folder '" + trimmed + "' cannot be located inside destination folder '" + trimmed_destination +
               "'.";
      case Relation::Apart:
        break;
    }
    valid_sources.push_back(source);
  }
  if (valid_sources.empty()) return "No valid source folders or files selected.";
  if (auto shared = shared_place(valid_sources, trimmed_destination)) return shared;
  std::vector<std::string> given;
  given.reserve(valid_sources.size());
  for (const auto& source : valid_sources) given.push_back(source.as_given);
  return sync_engine::reserved_place_problem(given, paths.destination.path, places);
}

std::optional<std::string> validate_sync_paths(const std::vector<std::string>& sources,
                                               const std::string& destination,
                                               const sync_engine::ReservedPlaces& places) {
  return validate_sync_paths(normalize_job_paths(sources, destination), places);
}

}  // namespace kova::commands
