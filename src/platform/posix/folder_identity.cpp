#include "platform/folder_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/canonical.h"
#include "platform/posix/fd_io.h"

namespace kova::platform {
namespace {

// A descriptor that only names its entry (O_PATH): enough to stat it and to
// climb from it, with no permission to read it needed.
class PathHandle {
 public:
  explicit PathHandle(int fd) : handle_(fd) {}
  PathHandle(PathHandle&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  PathHandle& operator=(PathHandle&& other) noexcept {
    if (this != &other) {
      if (handle_ >= 0) ::close(handle_);
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  PathHandle(const PathHandle&) = delete;
  PathHandle& operator=(const PathHandle&) = delete;
  ~PathHandle() {
    if (handle_ >= 0) ::close(handle_);
  }
  int get() const { return handle_; }
  bool ok() const { return handle_ >= 0; }

 private:
  int handle_;
};

Result<struct stat, OsError> stat_of(const PathHandle& handle) {
  struct stat st {};
  if (::fstat(handle.get(), &st) != 0) return Err{last_os_error()};
  return st;
}

FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Deeper than any real tree; a guard against a file system that never
// reaches its root.
constexpr std::size_t kMostLevels = 4096;

}  // namespace

Result<std::vector<FileIdentity>, OsError> identity_chain(const std::string& path) {
  PathHandle entry(posix::open_retrying(path.c_str(), O_PATH | O_CLOEXEC));
  if (!entry.ok()) return Err{last_os_error()};
  auto entry_stat = stat_of(entry);
  if (!entry_stat) return Err{entry_stat.error()};
  std::vector<FileIdentity> chain{identity_of(*entry_stat)};

  // ".." can only be taken from a folder: a file's own folder is found
  // through its resolved path.
  PathHandle folder(-1);
  if (S_ISDIR(entry_stat->st_mode)) {
    folder = std::move(entry);
  } else {
    auto resolved = canonical_path(path);
    if (!resolved) return Err{resolved.error()};
    const auto slash = resolved->find_last_of('/');
    const std::string parent = slash == 0 || slash == std::string::npos ? "/" : resolved->substr(0, slash);
    folder = PathHandle(posix::open_retrying(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.ok()) return Err{last_os_error()};
    auto folder_stat = stat_of(folder);
    if (!folder_stat) return Err{folder_stat.error()};
    chain.push_back(identity_of(*folder_stat));
  }

  while (chain.size() < kMostLevels) {
    PathHandle above(posix::open_at_retrying(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!above.ok()) return Err{last_os_error()};
    auto above_stat = stat_of(above);
    if (!above_stat) return Err{above_stat.error()};
    const FileIdentity identity = identity_of(*above_stat);
    if (identity == chain.back()) break;  // the root is its own parent
    chain.push_back(identity);
    folder = std::move(above);
  }
  return chain;
}

}  // namespace kova::platform
