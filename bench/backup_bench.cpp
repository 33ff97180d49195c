// Measures a whole backup run over a real tree, and the plainest possible
// durable copy of the same files as the limit it is measured against.
//
//   backup_bench generate a|b|c <folder> [count]   make a data set
//   backup_bench backup <source> <destination>     plan + run, SafeBackup
//   backup_bench bare <source> <destination>       64 KiB read/write, fsync, rename
//
// Each measuring command prints "seconds=<wall time> files=<n> bytes=<n>".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  return root / ("d" + std::to_string(index / 10000)) / ("e" + std::to_string(index / 100 % 100)) /
         ("f" + std::to_string(index) + extension);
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

int backup(const std::string& source, const std::string& destination) {
  const auto start = std::chrono::steady_clock::now();
  const auto plan = kova::sync_engine::generate_preview_with_exclusions(
      source, destination, kova::models::SyncMode::SafeBackup,
      kova::models::MissingFilePolicy::RestoreToDestination, {});
  const double planned = seconds_since(start);
  const auto summary = kova::sync_engine::execute_sync_advanced(
      plan, std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false), {},
      [](kova::models::BackupProgress) {});
  std::printf("seconds=%.3f plan_seconds=%.3f files=%llu bytes=%llu errors=%zu\n", seconds_since(start), planned,
              static_cast<unsigned long long>(summary.files_copied),
              static_cast<unsigned long long>(summary.bytes_transferred), summary.errors.size());
  for (const auto& error : summary.errors) std::fprintf(stderr, "%s\n", error.c_str());
  return summary.errors.empty() ? 0 : 1;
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
// listing is taken before the clock starts.
int bare(const fs::path& source, const fs::path& destination) {
  std::vector<fs::path> folders, files;
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (entry.is_directory()) folders.push_back(entry.path().lexically_relative(source));
    if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(source));
  }
  std::vector<char> buffer(65536);
  std::uint64_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  fs::create_directories(destination);
  for (const auto& folder : folders) fs::create_directories(destination / folder);
  for (const auto& file : files) {
    if (!copy_one((source / file).string(), (destination / file).string(), buffer)) {
      std::perror(file.c_str());
      return 1;
    }
    bytes += fs::file_size(destination / file);
  }
  std::printf("seconds=%.3f files=%zu bytes=%llu\n", seconds_since(start), files.size(),
              static_cast<unsigned long long>(bytes));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "generate") {
    return generate_set(args[1], args[2], args.size() > 3 ? std::stoul(args[3]) : 0);
  }
  if (args.size() == 3 && args[0] == "backup") return backup(args[1], args[2]);
  if (args.size() == 3 && args[0] == "bare") return bare(args[1], args[2]);
  std::fprintf(stderr,
               "usage: backup_bench generate a|b|c <folder> [count]\n"
               "       backup_bench backup <source> <destination>\n"
               "       backup_bench bare <source> <destination>\n");
  return 2;
}
