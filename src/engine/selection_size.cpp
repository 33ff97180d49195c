#include "engine/selection_size.h"

#include <optional>
#include <string_view>
#include <utility>

#include "engine/folder_tree.h"
#include "engine/format_bytes.h"
#include "engine/multi_source.h"
#include "platform/file_stat.h"
#include "platform/paths.h"

namespace kova::scanner {
namespace {

using platform::Directory;
using platform::FileKind;

// The path of `folder` relative to `root` as the walk's relative texts start
// from it: empty when the folder is the root itself (or not below it).
std::string relative_start(std::string_view folder, std::string_view root) {
  if (folder.size() <= root.size() || folder.substr(0, root.size()) != root) return {};
  std::string_view rest = folder.substr(root.size());
  if (!root.empty() && platform::is_separator(root.back())) return std::string(rest);
  if (!platform::is_separator(rest.front())) return {};
  return std::string(rest.substr(1));
}

// One folder being read. The texts are built only when there are patterns to
// test them against; the walk itself opens every folder relative to its
// parent.
struct Frame {
  Directory dir;
  std::string path;
  std::string relative;
};

}  // namespace

void scan_dir_accumulate(const std::string& folder, const std::string& root,
                         const sync_engine::ExclusionList& exclusions, std::uint64_t& file_count,
                         std::uint64_t& byte_count) {
  if (file_count > kMaxSelectionFiles) return;
  auto first = Directory::open(folder);
  if (!first.ok() || first->on_pseudo_filesystem()) return;

  const bool test_exclusions = !exclusions.empty();
  // The folders being read, outermost first: entering a sub-folder reads it
  // to the end before its parent's listing goes on, as a recursive walk would,
  // without using the call stack for every level.
  std::vector<Frame> frames;
  frames.push_back(
      Frame{std::move(first.value()), test_exclusions ? platform::lossy_utf8(folder) : std::string(),
            test_exclusions ? platform::lossy_utf8(relative_start(folder, root)) : std::string()});
  while (!frames.empty()) {
    Frame& top = frames.back();
    auto next = top.dir.next();
    if (!next.ok() || !next.value().has_value()) {
      frames.pop_back();
      continue;
    }
    const platform::DirEntry& entry = *next.value();
    // Names only compare with ASCII texts here, so the raw bytes decide as
    // their lossy text would.
    if (is_system_name(entry.name)) continue;
    if (entry.kind == FileKind::Symlink || entry.kind == FileKind::Other) continue;

    std::string path;
    std::string relative;
    if (test_exclusions) {
      const std::string name = platform::lossy_utf8(entry.name);
      path = platform::join_path(top.path, name);
      relative = top.relative.empty() ? name : platform::join_path(top.relative, name);
      if (exclusions.excludes(path, relative)) continue;
    }

    const auto info = top.dir.stat(entry);
    if (!info.ok()) continue;
    if (info->kind == FileKind::Regular) {
      ++file_count;
      byte_count += info->size;
    } else if (info->kind == FileKind::Directory) {
      // Entering a folder is where the file limit is tested.
      if (file_count > kMaxSelectionFiles) continue;
      if (top.dir.is_pseudo_filesystem(entry.name, info.value())) continue;
      auto child = top.dir.open_child(entry.name);
      if (!child.ok()) continue;
      frames.push_back(Frame{std::move(child.value()), std::move(path), std::move(relative)});
    }
  }
}

void scan_dir_accumulate(const std::string& folder, const std::string& root,
                         const std::vector<std::string>& exclusions, std::uint64_t& file_count,
                         std::uint64_t& byte_count) {
  const sync_engine::ExclusionList prepared(exclusions);
  scan_dir_accumulate(folder, root, prepared, file_count, byte_count);
}

models::PathStats calculate_paths_size(const std::vector<std::string>& paths,
                                       const std::vector<std::string>& exclusions) {
  const sync_engine::ExclusionList prepared(exclusions);
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  for (const std::string& path : sync_engine::remove_nested_paths(paths)) {
    const auto info = platform::stat_path(path, /*follow_links=*/true);
    if (!info.ok()) continue;
    if (info->kind == FileKind::Regular) {
      if (!prepared.empty() && prepared.excludes(path, platform::final_component(path))) continue;
      ++files;
      bytes += info->size;
    } else if (info->kind == FileKind::Directory) {
      if (!prepared.empty() && prepared.excludes(path, "")) continue;
      scan_dir_accumulate(path, path, prepared, files, bytes);
    }
  }
  return models::PathStats{files, bytes, format_bytes(bytes)};
}

}  // namespace kova::scanner
