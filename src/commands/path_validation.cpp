// Paths are compared as lists of components of their canonical forms, so two
// spellings of one folder (a link, "..", a doubled slash) are the same folder.
// A destination that does not exist yet has no canonical form; comparing its
// raw text with canonical sources would let a new folder inside a source pass
// on the first run and be refused on every later one, so the existing part of
// it is canonicalised and the missing names are appended.
#include "commands/path_validation.h"

#include <algorithm>
#include <utility>

#include "engine/multi_source.h"
#include "platform/canonical.h"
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

// Two sources that the plan would put in one place of the destination (two
// folders of one name, or a folder and a file): under an exact mirror each
// would delete the other's files on every other run. The sources are taken
// as the planner takes them (nested ones absorbed) and quoted as the caller
// wrote them.
std::optional<std::string> shared_place(const std::vector<std::string>& sources, std::string_view destination) {
  std::vector<std::pair<std::string, std::string>> spelled;  // normalised text, first spelling
  for (const auto& source : sources) {
    std::string normalized = sync_engine::normalize_source_path(source);
    const bool known = std::any_of(spelled.begin(), spelled.end(), [&](const auto& s) { return s.first == normalized; });
    if (!known) spelled.emplace_back(std::move(normalized), source);
  }
  auto spelling_of = [&](const std::string& root) -> const std::string& {
    for (const auto& [normalized, text] : spelled)
      if (normalized == root) return text;
    return root;
  };
  sync_engine::DestinationPlaces places;
  for (const std::string& root : sync_engine::remove_nested_paths(sources)) {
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

}  // namespace

std::optional<std::string> validate_sync_paths(const std::vector<std::string>& sources,
                                               const std::string& destination,
                                               const sync_engine::ReservedPlaces& places) {
  const std::string_view trimmed_destination = trim_white_space(destination);
  if (trimmed_destination.empty()) return "Destination folder cannot be empty.";
  const Components destination_form = comparable_form(platform::to_native_separators(trimmed_destination));

  std::vector<std::string> valid_sources;
  for (const auto& source : sources) {
    const std::string_view trimmed = trim_white_space(source);
    if (trimmed.empty()) continue;
    const std::string converted = platform::to_native_separators(trimmed);
    if (!platform::stat_path(converted, true)) {
      return "Source path does not exist: " + std::string(trimmed);
    }
    const Components source_form = comparable_form(converted);
    if (source_form == destination_form) {
      return "Source and destination cannot be the same path: " + std::string(trimmed);
    }
    if (destination_form.starts_with(source_form)) {
      return "Destination folder cannot be located inside source folder '" + std::string(trimmed) + "'.";
    }
    if (source_form.starts_with(destination_form)) {
      return "Source folder '" + std::string(trimmed) + "' cannot be located inside destination folder '" +
             std::string(trimmed_destination) + "'.";
    }
    valid_sources.emplace_back(trimmed);
  }
  if (valid_sources.empty()) return "No valid source folders or files selected.";
  if (auto shared = shared_place(valid_sources, trimmed_destination)) return shared;
  return sync_engine::reserved_place_problem(valid_sources, std::string(trimmed_destination), places);
}

}  // namespace kova::commands
