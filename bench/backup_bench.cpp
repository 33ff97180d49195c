// Measures a whole backup run over a real tree, and the plainest possible
// durable copy of the same files as the limit it is measured against.
//
//   backup_bench generate a|b|c <folder> [count]   make a data set
//   backup_bench backup <source> <destination> [flush threads]
//                                                  plan + run, SafeBackup
//   backup_bench bare <source> <destination> [threads] [first|each]
//                                                  64 KiB read/write, fsync, rename
//   backup_bench checks <source> <work folder> [rounds]
//                                                  what a run's safety costs per file
//
// Each measuring command prints "seconds=<wall time> files=<n> bytes=<n>".
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/executor.h"
#include "engine/planner.h"

namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void write_random_file(const fs::path& path, std::uint64_t size, std::mt19937_64& rng) {
  fs::create_directories(path.parent_path());
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::vector<std::uint64_t> block(8192);
  while (size > 0) {
    for (auto& word : block) word = rng();
    const std::uint64_t chunk = std::min<std::uint64_t>(size, block.size() * sizeof(std::uint64_t));
    std::fwrite(block.data(), 1, chunk, out);
    size -= chunk;
  }
  std::fclose(out);
}

// 100 files per folder, folders grouped by 100 as well, as real trees are.
fs::path spread(const fs::path& root, std::size_t index, const char* extension) {
  char folder[32];
  char sub[32];
  char name[64];
  std::snprintf(folder, sizeof folder, "d%zu", index / 10000);
  std::snprintf(sub, sizeof sub, "e%zu", index / 100 % 100);
  std::snprintf(name, sizeof name, "f%zu%s", index, extension);
  return root / folder / sub / name;
}

int generate_set(const std::string& set, const fs::path& root, std::size_t count) {
  std::mt19937_64 rng(42);
  if (set == "a") {
    if (count == 0) count = 100000;
    std::uniform_int_distribution<std::uint64_t> size(1024, 16 * 1024);
    for (std::size_t i = 0; i < count; ++i) write_random_file(spread(root, i, ".dat"), size(rng), rng);
  } else if (set == "b") {
    // Sizes from 1 KiB to 64 MiB, most of them small: 1 KiB * 65536^(u^p),
    // with p chosen so that the whole set is about 2 GiB.
    if (count == 0) count = 10000;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> u(count);
    for (auto& x : u) x = unit(rng);
    u[0] = 0.0;
    u[1] = 1.0;
    const double target = 2.0 * 1024 * 1024 * 1024;
    auto total_for = [&](double p) {
      double total = 0;
      for (double x : u) total += 1024.0 * std::pow(65536.0, std::pow(x, p));
      return total;
    };
    double low = 1.0, high = 200.0;
    for (int i = 0; i < 60; ++i) {
      const double mid = (low + high) / 2;
      (total_for(mid) > target ? low : high) = mid;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const auto bytes = static_cast<std::uint64_t>(1024.0 * std::pow(65536.0, std::pow(u[i], high)));
      write_random_file(spread(root, i, ".bin"), bytes, rng);
    }
  } else if (set == "c") {
    if (count == 0) count = 4;
    for (std::size_t i = 0; i < count; ++i)
      write_random_file(root / ("large" + std::to_string(i) + ".img"), 1ULL << 30, rng);
  } else {
    std::fprintf(stderr, "unknown data set %s\n", set.c_str());
    return 2;
  }
  return 0;
}

int backup(const std::string& source, const std::string& destination, unsigned flush_threads) {
  const auto start = std::chrono::steady_clock::now();
  const auto plan = kova::sync_engine::generate_preview_with_exclusions(
      source, destination, kova::models::SyncMode::SafeBackup,
      kova::models::MissingFilePolicy::RestoreToDestination, {});
  const double planned = seconds_since(start);
  const auto summary = kova::sync_engine::execute_sync_with_hooks(
      plan, std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false), {},
      [](kova::models::BackupProgress) {}, {}, flush_threads);
  std::printf("seconds=%.3f plan_seconds=%.3f files=%llu bytes=%llu errors=%zu\n", seconds_since(start), planned,
              static_cast<unsigned long long>(summary.files_copied),
              static_cast<unsigned long long>(summary.bytes_transferred), summary.errors.size());
  for (const auto& error : summary.errors) std::fprintf(stderr, "%s\n", error.c_str());
  return summary.errors.empty() ? 0 : 1;
}

// The plan as it would be without the check at each item's turn: nothing
// recorded of what the plan saw, so nothing is compared.
void forget_seen(kova::models::SyncPreview& plan) {
  for (auto& item : plan.items) item.seen.reset();
}

// Processor time of the whole process (every thread, user and system):
// unlike the wall time it does not count the waits for the disk, which on a
// shared machine vary far more than what a run itself does.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void age_files(const fs::path& folder) {
  const timespec old[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) ::utimensat(AT_FDCWD, entry.path().c_str(), old, AT_SYMLINK_NOFOLLOW);
  }
}

// The same run three ways, in turn, round by round: with nothing recorded of
// what the plan saw (so nothing is checked), with each item's place checked
// at its turn against what the planner recorded, and checked but without the
// journal of temporary copies (its state folder made impossible). Two sets:
// every file new, and every file replacing an older copy. Only the execution
// is timed; each run gets a destination of its own, prepared before the clock
// starts.
int checks(const fs::path& source, const fs::path& work, unsigned rounds) {
  const char* kinds[] = {"unchecked", "checked", "no journal"};
  const char* sets[] = {"new", "update"};
  std::vector<double> times[2][3];
  std::vector<double> cpu[2][3];
  std::size_t files = 0;
  const std::string state = (work / "state").string();
  for (unsigned round = 0; round < rounds; ++round) {
    for (int set = 0; set < 2; ++set) {
      for (int turn = 0; turn < 3; ++turn) {
        const int kind = (turn + static_cast<int>(round)) % 3;
        const fs::path destination = work / ("run-" + std::to_string(round) + "-" + std::to_string(set) + "-" +
                                             std::to_string(kind));
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        const auto cancel = std::make_shared<std::atomic<bool>>(false);
        const auto pause = std::make_shared<std::atomic<bool>>(false);
        const auto mode = kova::models::SyncMode::SafeBackup;
        const auto policy = kova::models::MissingFilePolicy::RestoreToDestination;
        if (set == 1) {
          (void)kova::sync_engine::execute_sync_advanced(
              kova::sync_engine::generate_preview_with_exclusions(source.string(), destination.string(), mode, policy,
                                                                 {}),
              cancel, pause, {}, {});
          age_files(destination);
        }
        auto plan = kova::sync_engine::generate_preview_with_exclusions(source.string(), destination.string(), mode,
                                                                        policy, {});
        if (kind == 0) forget_seen(plan);
        if (kind == 2) ::setenv("XDG_STATE_HOME", "/proc/kova-no-state", 1);
        ::sync();
        const double cpu_start = cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        const auto summary = kova::sync_engine::execute_sync_advanced(plan, cancel, pause, {}, {});
        times[set][kind].push_back(seconds_since(start));
        cpu[set][kind].push_back(cpu_seconds() - cpu_start);
        if (!summary.errors.empty()) {
          std::fprintf(stderr, "%s\n", summary.errors[0].c_str());
          return 1;
        }
        files = summary.files_copied;
        fs::remove_all(destination);
      }
    }
  }
  for (int set = 0; set < 2; ++set) {
    double base = 0;
    double cpu_base = 0;
    for (int kind = 0; kind < 3; ++kind) {
      auto& c = cpu[set][kind];
      std::sort(c.begin(), c.end());
      const double cpu_median = c[c.size() / 2];
      if (kind == 0) cpu_base = cpu_median;
      std::printf("%-6s %-10s processor time median %.1f us/file (%+.1f %%), lowest %.1f, highest %.1f\n", sets[set],
                  kinds[kind], cpu_median * 1e6 / static_cast<double>(std::max<std::size_t>(files, 1)),
                  (cpu_median / cpu_base - 1) * 100,
                  c.front() * 1e6 / static_cast<double>(std::max<std::size_t>(files, 1)),
                  c.back() * 1e6 / static_cast<double>(std::max<std::size_t>(files, 1)));
      auto& t = times[set][kind];
      std::sort(t.begin(), t.end());
      // The fastest run is the one least disturbed by the rest of the
      // machine; the median shows how much the others were.
      const double fastest = t.front();
      const double median = t[t.size() / 2];
      if (kind == 0) base = fastest;
      std::printf("%-6s %-10s fastest %.3f s (%.1f us/file, %+.1f %%), median %.3f s, runs", sets[set], kinds[kind],
                  fastest, fastest * 1e6 / static_cast<double>(std::max<std::size_t>(files, 1)),
                  (fastest / base - 1) * 100, median);
      for (const double v : t) std::printf(" %.3f", v);
      std::printf("\n");
    }
  }
  return 0;
}

bool copy_one(const std::string& from, const std::string& to, std::vector<char>& buffer) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const std::string temp = to + ".tmp";
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return false;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) return false;
      done += w;
    }
  }
  ::fsync(out);
  ::close(out);
  ::close(in);
  return ::rename(temp.c_str(), to.c_str()) == 0;
}

// The sequential limit: the same durable recipe with nothing around it. The
// listing is taken before the clock starts, and the files are copied in the
// plan's order (by their relative paths). With more than one thread the
// files are dealt out in turn, each thread copying its share in order: what
// flushing on several threads at once gains on this disk. Folders are made
// all before the first file ("first"), or each just before the first file
// that goes into it ("each"), which is the order a run makes them in.
int bare(const fs::path& source, const fs::path& destination, unsigned threads, bool folders_first) {
  std::vector<std::string> folders, files;
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (entry.is_directory()) folders.push_back(entry.path().lexically_relative(source).string());
    if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(source).string());
  }
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<bool> failed{false};
  const auto start = std::chrono::steady_clock::now();
  fs::create_directories(destination);
  if (folders_first) {
    for (const auto& folder : folders) fs::create_directories(destination / folder);
  }
  auto share = [&](unsigned first) {
    std::vector<char> buffer(65536);
    std::error_code ignored;
    for (std::size_t i = first; i < files.size() && !failed; i += threads) {
      const fs::path target = destination / files[i];
      if (!folders_first) fs::create_directories(target.parent_path(), ignored);
      if (!copy_one((source / files[i]).string(), target.string(), buffer)) {
        std::perror(files[i].c_str());
        failed = true;
        return;
      }
      bytes += fs::file_size(target);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(share, t);
  share(0);
  for (auto& thread : pool) thread.join();
  if (failed) return 1;
  std::printf("seconds=%.3f files=%zu bytes=%llu threads=%u folders=%s\n", seconds_since(start), files.size(),
              static_cast<unsigned long long>(bytes.load()), threads, folders_first ? "first" : "each");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "generate") {
    return generate_set(args[1], args[2], args.size() > 3 ? std::stoul(args[3]) : 0);
  }
  const auto threads = [&](std::size_t at, unsigned otherwise) {
    return args.size() > at ? static_cast<unsigned>(std::max(1UL, std::stoul(args[at]))) : otherwise;
  };
  if ((args.size() == 3 || args.size() == 4) && args[0] == "backup")
    return backup(args[1], args[2], threads(3, kova::sync_engine::kDefaultFlushThreads));
  if ((args.size() == 3 || args.size() == 4) && args[0] == "checks")
    return checks(args[1], args[2], args.size() > 3 ? static_cast<unsigned>(std::stoul(args[3])) : 5);
  if (args.size() >= 3 && args.size() <= 5 && args[0] == "bare")
    return bare(args[1], args[2], threads(3, 1), args.size() < 5 || args[4] != "each");
  std::fprintf(stderr,
               "usage: backup_bench generate a|b|c <folder> [count]\n"
               "       backup_bench backup <source> <destination> [flush threads]\n"
               "       backup_bench bare <source> <destination> [threads] [first|each]\n"
               "       backup_bench checks <source> <work folder> [rounds]\n");
  return 2;
}
