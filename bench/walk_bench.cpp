// The floor under the plan: a bare walk that opens every folder relative to
// its parent and stats every entry, nothing recorded, nothing sorted.
//
//   walk_bench THREADS DIR...
//       walks each DIR with THREADS threads and prints the entry count and
//       the time.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/work_pool.h"

namespace {

std::atomic<long> g_entries{0};

// Closes the folder once every sub-folder opened from it is open.
struct OpenFolder {
  int fd;
  explicit OpenFolder(int f) : fd(f) {}
  ~OpenFolder() { ::close(fd); }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
};

void walk(kova::engine::WorkPool& pool, int fd) {
  const int listing_fd = ::dup(fd);
  DIR* dir = ::fdopendir(listing_fd);
  if (dir == nullptr) {
    ::close(listing_fd);
    ::close(fd);
    return;
  }
  auto self = std::make_shared<OpenFolder>(fd);
  std::vector<std::string> subfolders;
  long count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    struct stat st {};
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) break;
    ++count;
    if (S_ISDIR(st.st_mode)) subfolders.emplace_back(name);
  }
  ::closedir(dir);
  g_entries += count;
  for (auto& name : subfolders) {
    pool.submit([&pool, self, name = std::move(name)] {
      const int child = ::openat(self->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) walk(pool, child);
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: walk_bench THREADS DIR...\n");
    return 2;
  }
  const auto threads = static_cast<unsigned>(std::atoi(argv[1]));
  const auto start = std::chrono::steady_clock::now();
  kova::engine::WorkPool pool(threads);
  for (int i = 2; i < argc; ++i) {
    const int fd = ::open(argv[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) pool.submit([&pool, fd] { walk(pool, fd); });
  }
  pool.wait();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("entries=%ld threads=%u time_ms=%.1f\n", g_entries.load(), threads, ms);
  return 0;
}
