#include "engine/folder_tree.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <utility>

#include "engine/dir_size_walk.h"
#include "engine/format_bytes.h"
#include "engine/reserved_names.h"
#include "engine/text_case.h"
#include "engine/work_pool.h"
#include "platform/file_stat.h"
#include "platform/paths.h"

namespace kova::scanner {
namespace {

using models::TreeNode;
using platform::Directory;
using platform::FileKind;

// A listing holds the window's main loop, and its cost is dominated by the size
// walks of the listed folders. They are independent, so a few run at once; each
// walk stays sequential with its own cap, so the figures do not change.
constexpr unsigned kMaxSizeWalkThreads = 4;

struct FolderId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FolderId&) const = default;
};

constexpr std::size_t kNoJob = std::numeric_limits<std::size_t>::max();

// A folder node whose size is still to be walked. The node's `size` holds the
// index of its job until the walks are done.
struct SizeJob {
  std::optional<std::string> path;  // absent for a pseudo file system: size 0
  std::uint64_t level = 0;          // 0 for the entries of the listed folder
  std::size_t parent = kNoJob;      // the job of the folder whose entry this is
  std::string name;                 // the entry's name in that folder, raw
  bool real_folder = false;         // a folder, not a link: the parent's walk enters it
  FolderId folder;                  // what the path leads to
};

void sort_nodes(std::vector<TreeNode>& nodes) {
  // One lower-cased key per node instead of two per comparison; the order is
  // the one compare_tree_nodes gives.
  std::vector<std::string> keys;
  keys.reserve(nodes.size());
  for (const auto& node : nodes) keys.push_back(text::lowercase_full(node.name));
  std::vector<std::size_t> order(nodes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (nodes[a].is_dir != nodes[b].is_dir) return nodes[a].is_dir;
    return keys[a] < keys[b];
  });
  std::vector<TreeNode> sorted;
  sorted.reserve(nodes.size());
  for (const std::size_t i : order) sorted.push_back(std::move(nodes[i]));
  nodes = std::move(sorted);
}

// Lists an open folder `levels_below` more levels deep. `ancestors` holds the
// folders on the way down, the listed folder included, so that a link back to
// one of them ends the descent instead of repeating it.
std::vector<TreeNode> list_folder(Directory& dir, const std::string& raw_folder, std::uint64_t levels_below,
                                  std::uint64_t level, std::size_t folder_job,
                                  std::vector<FolderId>& ancestors, std::vector<SizeJob>& jobs) {
  std::vector<TreeNode> nodes;
  for (;;) {
    auto next = dir.next();
    if (!next.ok() || !next.value().has_value()) break;
    const platform::DirEntry& entry = *next.value();

    std::string name = platform::lossy_utf8(entry.name);
    if (is_system_name(name)) continue;
    std::string raw_child = platform::join_path(raw_folder, entry.name);

    // The one metadata query per entry (none where the listing gave it and
    // the entry is no link): links are followed, so a link to a folder is
    // that folder. A failed query counts as not a folder.
    const auto info = entry.stat && entry.kind != FileKind::Symlink ? dir.stat(entry)
                                                                      : dir.stat(entry.name, /*follow_links=*/true);
    if (info.ok() && info->kind == FileKind::Other) continue;  // FIFOs, sockets, devices

    TreeNode node;
    node.name = std::move(name);
    node.path = platform::to_forward_slashes(platform::lossy_utf8(raw_child));
    node.is_dir = info.ok() && info->kind == FileKind::Directory;
    if (!node.is_dir) {
      node.size = info.ok() ? info->size : 0;
      nodes.push_back(std::move(node));
      continue;
    }

    const bool pseudo = dir.is_pseudo_filesystem(entry.name, info.value());
    bool real_folder = entry.kind == FileKind::Directory;
    if (entry.kind == FileKind::Unknown) {
      const auto own = dir.stat(entry.name, /*follow_links=*/false);
      real_folder = own.ok() && own->kind == FileKind::Directory;
    }
    const std::size_t job = jobs.size();
    node.size = job;
    jobs.push_back(SizeJob{pseudo ? std::nullopt : std::optional<std::string>(raw_child), level, folder_job,
                           entry.name, real_folder, FolderId{info->device, info->inode}});

    if (levels_below > 0) {
      node.children.emplace();
      // A folder met again below itself would be listed over and over until
      // the path grew too long. Listed one level only it repeats nothing, so a
      // depth-1 listing shows it like any folder.
      const FolderId id{info->device, info->inode};
      const bool cycle =
          levels_below > 1 && std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end();
      if (!pseudo && !cycle) {
        auto child = dir.open_child_following(entry.name);
        if (child.ok()) {
          ancestors.push_back(id);
          *node.children =
              list_folder(child.value(), raw_child, levels_below - 1, level + 1, job, ancestors, jobs);
          ancestors.pop_back();
        }
      }
    }
    nodes.push_back(std::move(node));
  }
  sort_nodes(nodes);
  return nodes;
}

// The sizes of every job. Two sources of repeated work are shared, and each
// job still gets exactly the figure its own walk would give:
// - jobs that lead to the same folder (a link and its target, /lib and
//   /usr/lib) are one walk;
// - a depth-1 listing walks each sub-folder once for itself and again inside
//   its parent's walk; a parent's walk that reads a sub-folder completely
//   settles that sub-folder, whose own walk is then skipped or stopped.
std::vector<std::uint64_t> run_size_jobs(const std::vector<SizeJob>& jobs) {
  struct Group {
    std::size_t walked = kNoJob;  // the job whose path is walked; none for a pseudo file system
    std::uint64_t level = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::size_t> children;  // jobs that the walk of this folder enters
    std::atomic<bool> settled{false};
    std::uint64_t size = 0;  // written once, by whoever settles the group
  };
  std::vector<std::size_t> group_of(jobs.size());
  std::map<FolderId, std::size_t> by_folder;
  std::size_t group_count = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    group_of[i] =
        jobs[i].path ? by_folder.try_emplace(jobs[i].folder, group_count).first->second : group_count;
    if (group_of[i] == group_count) ++group_count;
  }
  std::vector<Group> groups(group_count);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    Group& group = groups[group_of[i]];
    if (jobs[i].path && group.walked == kNoJob) group.walked = i;
    group.level = std::min(group.level, jobs[i].level);
    if (jobs[i].parent != kNoJob && jobs[i].real_folder)
      groups[group_of[jobs[i].parent]].children.push_back(i);
  }
  auto settle = [&](std::size_t g, std::uint64_t size) {
    if (!groups[g].settled.exchange(true)) groups[g].size = size;
  };

  auto walk = [&](std::size_t g) {
    Group& group = groups[g];
    if (group.settled.load()) return;
    if (group.walked == kNoJob) {
      settle(g, 0);
      return;
    }
    std::vector<SubTotal> subtotals;
    const bool track = !group.children.empty();
    const std::uint64_t size =
        DirSizeWalk(*jobs[group.walked].path, track ? &subtotals : nullptr, &group.settled).run();
    settle(g, size);  // no-op when a parent's walk settled it meanwhile
    if (!track) return;
    std::unordered_map<std::string_view, const SubTotal*> by_name;
    for (const auto& sub : subtotals) by_name.emplace(sub.name, &sub);
    for (const std::size_t child : group.children) {
      const auto found = by_name.find(jobs[child].name);
      if (found != by_name.end() && found->second->unread == 0) settle(group_of[child], found->second->total);
    }
  };

  if (groups.size() <= 1) {
    for (std::size_t g = 0; g < groups.size(); ++g) walk(g);
  } else {
    const auto threads = std::min<std::size_t>(
        groups.size(), std::min(engine::WorkPool::default_threads(), kMaxSizeWalkThreads));
    engine::WorkPool pool(static_cast<unsigned>(threads));
    // The pool takes the newest task first: parents are queued last so that
    // they start first and settle as many of their sub-folders as they can.
    std::vector<std::size_t> order(groups.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return groups[a].level > groups[b].level; });
    for (const std::size_t g : order) pool.submit([&walk, g] { walk(g); });
    pool.wait();
  }
  std::vector<std::uint64_t> sizes(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) sizes[i] = groups[group_of[i]].size;
  return sizes;
}

// Without sizes a folder's size is left unknown: 0 with an empty text, which
// no byte count formats to.
void fill_sizes(std::vector<TreeNode>& nodes, const std::vector<std::uint64_t>* sizes) {
  for (auto& node : nodes) {
    if (node.is_dir && sizes == nullptr) {
      node.size = 0;
      node.formatted_size.clear();
    } else {
      if (node.is_dir) node.size = (*sizes)[node.size];
      node.formatted_size = format_bytes(node.size);
    }
    if (node.children) fill_sizes(*node.children, sizes);
  }
}

}  // namespace

bool is_system_name(std::string_view name) {
  // Spelt as the file system compares names: any letter case on Windows.
  return (!name.empty() && name.front() == '$') || sync_engine::same_name(name, "System Volume Information");
}

bool compare_tree_nodes(const TreeNode& a, const TreeNode& b) {
  if (a.is_dir != b.is_dir) return a.is_dir;
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values: UTF-8 byte order.
  return text::lowercase_full(a.name) < text::lowercase_full(b.name);
}

std::vector<TreeNode> scan_folder_tree(const std::string& folder, std::uint64_t depth, FolderSizes sizes) {
  const auto info = platform::stat_path(folder, /*follow_links=*/true);
  if (!info.ok() || info->kind != FileKind::Directory) return {};
  auto dir = Directory::open(folder);
  if (!dir.ok() || dir->on_pseudo_filesystem()) return {};

  std::vector<FolderId> ancestors{FolderId{dir->self().device, dir->self().inode}};
  std::vector<SizeJob> jobs;
  auto nodes = list_folder(dir.value(), folder, depth, 0, kNoJob, ancestors, jobs);
  if (sizes == FolderSizes::Walked) {
    const auto walked = run_size_jobs(jobs);
    fill_sizes(nodes, &walked);
  } else {
    fill_sizes(nodes, nullptr);
  }
  return nodes;
}

std::uint64_t calculate_dir_size(const std::string& folder) { return DirSizeWalk(folder).run(); }

}  // namespace kova::scanner
