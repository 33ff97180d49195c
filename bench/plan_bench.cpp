// The dry-run plan as a whole process, for bench/plan_bench.sh.
//
//   plan_bench generate DIR [FILES] [FOLDERS] [long] [sparse]
//       writes a deterministic tree: FILES files (default 100000) of 1-16 KiB
//       spread over FOLDERS folders (default 2000) two levels deep, with fixed
//       modification times. With "long" the names are longer: relative paths
//       of about 87 characters in place of about 33. With "sparse" each file
//       gets its length without its bytes (a plan reads lengths only), which
//       makes a tree of a million files quick to write.
//   plan_bench plan SOURCE DESTINATION [THREADS]
//       plans SOURCE into DESTINATION as an exact mirror with the one-folder
//       planner (what a restore or preview_sync does) and prints the totals,
//       the time and the peak memory.
//   plan_bench profile SOURCE DESTINATION
//       the same through the multi-source planner (what the dry run of a
//       backup job does: SOURCE lands in DESTINATION/<its name>).
//   plan_bench reply SOURCE DESTINATION
//       the reply of preview_sync for the plan of `plan`: the decisions, then
//       the JSON text written from them, written to standard output; the time
//       of each phase goes to stderr.
//   plan_bench plan-detail|profile-detail ...
//       the same, then (untimed, after the peak was read) scans both trees
//       once more to count the entries and the bytes of path text, and prints
//       the planner's memory per entry beyond those paths.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/models_json.h"
#include "engine/multi_source.h"
#include "engine/planner.h"
#include "engine/preview_reply.h"
#include "engine/scanner.h"
#include "engine/work_pool.h"

namespace {

long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A small deterministic generator, so every run builds the same tree.
std::uint64_t next_random(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

int generate(const std::string& root, long files, long folders, bool long_names, bool sparse) {
  ::mkdir(root.c_str(), 0755);
  std::vector<std::string> dirs;
  const long top = std::max(1L, folders / 40);
  const std::string project = long_names ? "/project-archive-" : "/project";
  const std::string module = long_names ? "/module-sources-and-assets_" : "/module_";
  const std::string file = long_names ? "/document-final-revision-copy-" : "/file_";
  for (long a = 0; a < top; ++a) {
    const std::string level1 = root + project + std::to_string(a);
    ::mkdir(level1.c_str(), 0755);
    dirs.push_back(level1);
  }
  for (long b = 0; static_cast<long>(dirs.size()) < folders; ++b) {
    const std::string level2 = dirs[static_cast<std::size_t>(b % top)] + module + std::to_string(b);
    ::mkdir(level2.c_str(), 0755);
    dirs.push_back(level2);
  }
  std::vector<char> content(16 * 1024);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (long f = 0; f < files; ++f) {
    const std::string& dir = dirs[static_cast<std::size_t>(f % folders)];
    const std::string path = dir + file + std::to_string(f) + (f % 3 == 0 ? ".txt" : ".dat");
    const std::size_t size = 1024 + next_random(state) % (15 * 1024 + 1);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || (sparse ? ::ftruncate(fd, static_cast<off_t>(size)) != 0
                          : ::write(fd, content.data(), size) != static_cast<ssize_t>(size))) {
      std::perror(path.c_str());
      return 1;
    }
    const timespec times[2] = {{1'700'000'000 + f, static_cast<long>(f * 7919 % 1'000'000'000)},
                               {1'700'000'000 + f, static_cast<long>(f * 7919 % 1'000'000'000)}};
    ::futimens(fd, times);
    ::close(fd);
  }
  std::printf("generated %ld files in %zu folders under %s\n", files, dirs.size(), root.c_str());
  return 0;
}

// Heap bytes of a string's text, allocator header included (0 when it sits
// inside the string object).
std::uint64_t heap_bytes(const std::string& text) {
  if (text.capacity() <= 15) return 0;
  return malloc_usable_size(const_cast<char*>(text.data())) + sizeof(std::size_t);
}

// Everything the plan itself holds: the item records and their texts.
std::uint64_t plan_record_bytes(const kova::models::SyncPreview& plan) {
  std::uint64_t bytes = plan.items.capacity() * sizeof(kova::models::PlannedItem);
  for (const auto& item : plan.items) {
    bytes += heap_bytes(item.relative_path) + heap_bytes(item.reason);
    if (item.source_path) bytes += heap_bytes(*item.source_path);
    if (item.dest_path) bytes += heap_bytes(*item.dest_path);
  }
  return bytes;
}

std::uint64_t item_path_bytes(const kova::models::SyncPreview& plan) {
  std::uint64_t bytes = 0;
  for (const auto& item : plan.items) {
    bytes += item.relative_path.size() + item.source_path.value_or("").size() + item.dest_path.value_or("").size();
  }
  return bytes;
}

int plan(const std::string& source, const std::string& destination, unsigned threads, bool profile, bool detail) {
  const long rss_before = max_rss_kib();
  const auto start = std::chrono::steady_clock::now();
  const auto preview =
      profile ? kova::sync_engine::generate_multi_source_preview({source}, destination,
                                                                 kova::models::SyncMode::ExactMirror,
                                                                 kova::models::MissingFilePolicy::RestoreToDestination, {})
              : kova::sync_engine::generate_preview_with_exclusions(
                    source, destination, kova::models::SyncMode::ExactMirror,
                    kova::models::MissingFilePolicy::RestoreToDestination, {}, threads);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const long rss_peak = max_rss_kib();
  if (!detail) {
    std::printf("items=%zu copy=%llu delete=%llu time_ms=%.1f rss_peak_kib=%ld\n", preview.items.size(),
                static_cast<unsigned long long>(preview.total_files_to_copy),
                static_cast<unsigned long long>(preview.total_files_to_delete), ms, rss_peak);
    return 0;
  }

  // Afterwards, not timed: how many entries were scanned and how many bytes
  // of path text the maps and the plan hold, to tell the planner's own
  // memory from the paths themselves.
  const std::string dest_root = profile ? destination + "/" + source.substr(source.find_last_of('/') + 1) : destination;
  const auto s = kova::scanner::scan_directory(source);
  const auto d = kova::scanner::scan_directory(dest_root);
  std::uint64_t key_bytes = 0;
  for (std::size_t i = 0; i < s.size(); ++i) key_bytes += s.at(i).key.size();
  for (std::size_t i = 0; i < d.size(); ++i) key_bytes += d.at(i).key.size();
  const std::uint64_t entries = s.size() + d.size();
  const std::uint64_t path_bytes = key_bytes + item_path_bytes(preview);
  const double grown = static_cast<double>(rss_peak - rss_before) * 1024.0;
  const double per_entry = entries == 0 ? 1.0 : static_cast<double>(entries);
  const double beyond_paths = (grown - static_cast<double>(path_bytes)) / per_entry;
  // The planner's own working memory: what is left after the plan's records
  // (with their texts) and the scanned keys.
  const double working =
      (grown - static_cast<double>(plan_record_bytes(preview)) - static_cast<double>(key_bytes)) / per_entry;

  std::printf(
      "items=%zu copy=%llu/%llu delete=%llu/%llu time_ms=%.1f entries=%llu path_bytes=%llu "
      "rss_start_kib=%ld rss_peak_kib=%ld bytes_per_entry_beyond_paths=%.0f plan_record_bytes=%llu "
      "working_bytes_per_entry=%.0f\n",
      preview.items.size(), static_cast<unsigned long long>(preview.total_files_to_copy),
      static_cast<unsigned long long>(preview.total_bytes_to_copy),
      static_cast<unsigned long long>(preview.total_files_to_delete),
      static_cast<unsigned long long>(preview.total_bytes_to_delete), ms, static_cast<unsigned long long>(entries),
      static_cast<unsigned long long>(path_bytes), rss_before, rss_peak, beyond_paths,
      static_cast<unsigned long long>(plan_record_bytes(preview)), working);
  return 0;
}

// The dry-run reply in its phases, as preview_sync makes it: the plan, its
// JSON text, and giving the plan back; then the text is written out to
// standard output as the harness writes it.
int reply(const std::string& source, const std::string& destination) {
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
  };
  auto start = Clock::now();
  std::string text;
  double plan_ms = 0;
  double write_ms = 0;
  double drop_ms = 0;
  {
    kova::sync_engine::PlanOptions options;
    options.report_path = destination + "/backup_report.txt";
    auto decided = kova::sync_engine::decide_plan(source, destination, kova::models::SyncMode::ExactMirror,
                                                  kova::models::MissingFilePolicy::RestoreToDestination, {}, options);
    plan_ms = ms(start);
    start = Clock::now();
    text = kova::sync_engine::preview_reply_text(decided);
    write_ms = ms(start);
    start = Clock::now();
  }
  drop_ms = ms(start);
  const long rss_peak = max_rss_kib();
  start = Clock::now();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  std::fprintf(stderr, "decide_ms=%.1f write_ms=%.1f drop_plan_ms=%.1f output_ms=%.1f bytes=%zu rss_peak_kib=%ld\n",
               plan_ms, write_ms, drop_ms, ms(start), text.size(), rss_peak);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "generate") {
    return generate(args[1], args.size() > 2 ? std::atol(args[2].c_str()) : 100000,
                    args.size() > 3 ? std::atol(args[3].c_str()) : 2000,
                    std::find(args.begin() + 2, args.end(), "long") != args.end(),
                    std::find(args.begin() + 2, args.end(), "sparse") != args.end());
  }
  if (args.size() == 3 && args[0] == "reply") return reply(args[1], args[2]);
  const bool is_plan = !args.empty() && (args[0].rfind("plan", 0) == 0 || args[0].rfind("profile", 0) == 0);
  if (args.size() >= 3 && is_plan) {
    const unsigned threads = args.size() > 3 ? static_cast<unsigned>(std::atoi(args[3].c_str()))
                                             : kova::engine::WorkPool::default_threads();
    return plan(args[1], args[2], threads, args[0].rfind("profile", 0) == 0,
                args[0].find("-detail") != std::string::npos);
  }
  std::fprintf(stderr,
               "usage: plan_bench generate DIR [FILES] [FOLDERS] [long] [sparse]\n"
               "       plan_bench plan|profile[-detail] SOURCE DESTINATION [THREADS]\n"
               "       plan_bench reply SOURCE DESTINATION\n");
  return 2;
}
