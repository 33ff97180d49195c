// Times the two synchronous walks the window waits for: sizing a selection
// (calculate_paths_size) and listing a folder with its sizes (scan_folder_tree),
// and builds the generated tree the sizing is measured on.
//
//   size_bench make-tree <folder> <files>   files of 0..4095 bytes, 1,000 per folder
//   size_bench paths <folder> [runs]        calculate_paths_size of the folder
//   size_bench listing <folder> [depth] [runs]
//   size_bench start <folder> [runs]        what the page asks at start: the names of the
//                                           folder's entries, then its folders' sizes in the
//                                           background; the time to each and to the last size
//   size_bench walks <folder>               one calculate_dir_size per sub-folder, timed
//   size_bench tree <folder> [depth]        prints every node's size (to compare builds)
//
// Each measurement prints the best and the median wall time of its runs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "engine/folder_size_walks.h"
#include "engine/folder_tree.h"
#include "engine/selection_size.h"

namespace {

using Clock = std::chrono::steady_clock;

int make_tree(const std::string& root, unsigned long files) {
  constexpr unsigned long kPerFolder = 1000;
  std::string buffer(4096, 'k');
  for (unsigned long i = 0; i < files; ++i) {
    const std::string folder =
        root + "/d" + std::to_string(i / kPerFolder / 10) + "/e" + std::to_string(i / kPerFolder);
    if (i % kPerFolder == 0) std::filesystem::create_directories(folder);
    const std::string path = folder + "/f" + std::to_string(i);
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::perror(path.c_str());
      return 1;
    }
    const auto size = static_cast<std::size_t>((i * 2654435761UL) % 4096);
    if (::write(fd, buffer.data(), size) != static_cast<ssize_t>(size)) {
      std::perror(path.c_str());
      ::close(fd);
      return 1;
    }
    ::close(fd);
  }
  return 0;
}

void report(const char* what, std::vector<double> millis, const std::string& result) {
  std::sort(millis.begin(), millis.end());
  std::printf("%s: best %.1f ms, median %.1f ms over %zu runs (%s)\n", what, millis.front(),
              millis[millis.size() / 2], millis.size(), result.c_str());
}

std::vector<double> time_runs(int runs, const std::function<void()>& body) {
  std::vector<double> millis;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return millis;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "make-tree") return make_tree(args[1], std::stoul(args[2]));
  if (args.size() >= 2 && args[0] == "paths") {
    const int runs = args.size() >= 3 ? std::stoi(args[2]) : 5;
    kova::models::PathStats stats;
    const auto millis = time_runs(runs, [&] { stats = kova::scanner::calculate_paths_size({args[1]}, {}); });
    report("calculate_paths_size", millis,
           std::to_string(stats.total_files) + " files, " + std::to_string(stats.total_bytes) + " bytes");
    return 0;
  }
  if (args.size() >= 2 && args[0] == "listing") {
    const std::uint64_t depth = args.size() >= 3 ? std::stoull(args[2]) : 1;
    const int runs = args.size() >= 4 ? std::stoi(args[3]) : 5;
    std::size_t entries = 0;
    const auto millis =
        time_runs(runs, [&] { entries = kova::scanner::scan_folder_tree(args[1], depth).size(); });
    report("scan_folder_tree", millis, std::to_string(entries) + " entries");
    return 0;
  }
  if (args.size() >= 2 && args[0] == "start") {
    const int runs = args.size() >= 3 ? std::stoi(args[2]) : 5;
    std::vector<double> names_ms;
    std::vector<double> first_ms;
    std::vector<double> last_ms;
    std::size_t folders = 0;
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      const auto since = [&start] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
      const auto nodes = kova::scanner::scan_folder_tree(args[1], 0, kova::scanner::FolderSizes::Left);
      names_ms.push_back(since());
      std::vector<std::string> paths;
      for (const auto& node : nodes)
        if (node.is_dir) paths.push_back(node.path);
      folders = paths.size();
      std::promise<void> done;
      std::atomic<bool> first{true};
      kova::scanner::FolderSizeWalks walks;
      walks.submit(
          paths, [&](const kova::models::FolderSize&) { if (first.exchange(false)) first_ms.push_back(since()); },
          [&](std::vector<kova::models::FolderSize>) { done.set_value(); });
      done.get_future().wait();
      last_ms.push_back(since());
    }
    report("names (scan_folder_tree, depth 0, no sizes)", names_ms, std::to_string(folders) + " folders");
    if (!first_ms.empty()) report("first folder size", first_ms, "in the background");
    report("last folder size", last_ms, "four walk threads");
    return 0;
  }
  if (args.size() >= 2 && args[0] == "tree") {
    const std::uint64_t depth = args.size() >= 3 ? std::stoull(args[2]) : 1;
    const std::function<void(const std::vector<kova::models::TreeNode>&)> print = [&](const auto& nodes) {
      for (const auto& node : nodes) {
        std::printf("%llu %s\n", static_cast<unsigned long long>(node.size), node.path.c_str());
        if (node.children) print(*node.children);
      }
    };
    print(kova::scanner::scan_folder_tree(args[1], depth));
    return 0;
  }
  if (args.size() >= 2 && args[0] == "walks") {
    // Where a listing's time goes: the longest single walk bounds it however
    // many walks run at once.
    for (const auto& entry : std::filesystem::directory_iterator(args[1])) {
      std::error_code error;
      if (!entry.is_directory(error) || entry.is_symlink(error)) continue;
      std::uint64_t size = 0;
      const auto millis =
          time_runs(1, [&] { size = kova::scanner::calculate_dir_size(entry.path().string()); });
      std::printf("%8.1f ms  %15llu bytes  %s\n", millis.front(), static_cast<unsigned long long>(size),
                  entry.path().c_str());
    }
    return 0;
  }
  std::fprintf(stderr,
               "usage: size_bench make-tree <folder> <files> | paths <folder> [runs] | "
               "listing <folder> [depth] [runs] | start <folder> [runs] | walks <folder> | tree <folder> [depth]\n");
  return 2;
}
