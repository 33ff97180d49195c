/*
 * Reports file metadata, lists folders through descriptors, and tells whether a mount is a pseudo
 * file system. A Directory owns a descriptor opened on a folder, plus a DIR stream that is created
 * on the first next(). Its child lookups, stats and identity calls resolve names relative to that
 * descriptor. Pseudo file systems are recognised by their fstatfs magic number; for the tmpfs
 * magic, the mount table is also read, found through statx's mount id. file_system_type prefers
 * the mount-table name and falls back to magic numbers. A move hands over both descriptor and
 * stream, so only one object ever closes them.
 */
#include "platform/file_stat.h"

#include "platform/mount_table.h"
#include "platform/posix/fd_io.h"
#include "platform/posix/stat_conversion.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

namespace kova::platform {
namespace {

using posix::to_file_stat;

// DT_UNKNOWN stays separate because some file systems leave d_type unfilled, and such entries need
// a stat to learn their kind. FIFOs, sockets, devices and any other type become Other.
FileKind kind_of_dirent(unsigned char type) {
  switch (type) {
    case DT_REG:
      return FileKind::Regular;
    case DT_DIR:
      return FileKind::Directory;
    case DT_LNK:
      return FileKind::Symlink;
    case DT_UNKNOWN:
      return FileKind::Unknown;
    default:
      return FileKind::Other;
  }
}

// File-system magic numbers of pseudo file systems. devtmpfs shares tmpfs's
// magic and is told apart through the mount table.
bool is_pseudo_magic(long magic) {
  // Searched linearly; it is called once per fstatfs result.
  static constexpr std::array<long, 22> kPseudo = {
      PROC_SUPER_MAGIC,  SYSFS_MAGIC,      DEVPTS_SUPER_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC,
      SECURITYFS_MAGIC,  DEBUGFS_MAGIC,    TRACEFS_MAGIC,      PSTOREFS_MAGIC,     BPF_FS_MAGIC,
      0x19800202 /* mqueue */, HUGETLBFS_MAGIC,  0x62656570 /* configfs */, 0x65735543 /* fusectl */,
      AUTOFS_SUPER_MAGIC, BINFMTFS_MAGIC,  EFIVARFS_MAGIC,     SELINUX_MAGIC,      NSFS_MAGIC,
      0x67596969 /* rpc_pipefs */, 0x6e667364 /* nfsd */, SMACK_MAGIC};
  for (long m : kPseudo)
    if (m == magic) return true;
  return false;
}

// The file-system type name of the mount that holds fd, from the mount table.
std::string mount_type_of(int fd) {
  // The empty path with AT_EMPTY_PATH queries fd itself. The mask check catches kernels that do
  // not report a mount id. In that case, and on any failure, the result is an empty string, which
  // callers treat as "unknown".
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0 || (sx.stx_mask & STATX_MNT_ID) == 0) return {};
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  const std::string wanted = std::to_string(sx.stx_mnt_id);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id;
    // The first field of a mountinfo line is the mount id, compared here as text with stx_mnt_id.
    fields >> id;
    if (id != wanted) continue;
    // The number of optional fields before " - " varies, so the separator is searched for. The
    // first word after it is the file-system type.
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) return {};
    std::istringstream rest(line.substr(dash + 3));
    std::string type;
    rest >> type;
    if (type == "fuseblk") {
      // NTFS or exFAT through FUSE: the device's udev record tells which.
      std::string parent;
      std::string device;
      // The fields stream continues after the id. For "36 35 98:0 / /mnt … - fuseblk …" it reads
      // parent "35" and device "98:0", which gives the record path /run/udev/data/b98:0.
      fields >> parent >> device;  // "MAJOR:MINOR" of the mounted device
      std::ifstream record("/run/udev/data/b" + device);
      std::string text((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
      // Only a non-empty probe result replaces the type; a missing or unhelpful record leaves
      // "fuseblk".
      if (std::string probed = file_system_type_in_udev_record(text); !probed.empty()) return probed;
    }
    return type;
  }
  // Reached when no line carries the mount id, including when the table cannot be read.
  return {};
}

bool fd_on_pseudo_filesystem(int fd) {
  struct statfs fs {};
  // A failed fstatfs reports the entry as not pseudo.
  if (::fstatfs(fd, &fs) != 0) return false;
  const auto magic = static_cast<long>(fs.f_type);
  if (is_pseudo_magic(magic)) return true;
  // If the mount table is unavailable, a tmpfs-magic mount counts as ordinary tmpfs.
  if (magic == TMPFS_MAGIC) return mount_type_of(fd) == "devtmpfs";
  return false;
}

}  // namespace

// Type names are compared exactly and case-sensitively, for instance against names returned by
// file_system_type.
bool is_pseudo_filesystem_type(std::string_view type) {
  static constexpr std::array<std::string_view, 22> kTypes = {
      "proc",     "sysfs",   "devtmpfs", "devpts",   "cgroup",      "cgroup2",  "securityfs", "debugfs",
      "tracefs",  "pstore",  "bpf",      "mqueue",   "hugetlbfs",   "configfs", "fusectl",    "autofs",
      "binfmt_misc", "efivarfs", "selinuxfs", "nsfs", "rpc_pipefs", "nfsd"};
  for (auto t : kTypes)
    if (t == type) return true;
  return false;
}

Result<FileStat, OsError> stat_path(const std::string& path, bool follow_links) {
  struct stat st {};
  // With follow_links, a symlink reports its target's metadata; without it, the link itself.
  const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return Err{last_os_error()};
  return to_file_stat(st);
}

// stream may be null here; next() creates it on demand.
Directory::Directory(int fd, void* stream, FileStat self) : handle_(fd), stream_(stream), self_(self) {}

namespace {

// fdopendir hands the descriptor to the stream, so closedir closes it, and closing fd as well
// would close it twice. A moved-from object (-1, null) closes nothing.
void close_directory(int fd, void* stream) {
  if (stream != nullptr) {
    ::closedir(static_cast<DIR*>(stream));  // closes fd as well
  } else if (fd >= 0) {
    ::close(fd);
  }
}

}  // namespace

// The source is left with -1 and null, so its destructor does nothing.
Directory::Directory(Directory&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), stream_(std::exchange(other.stream_, nullptr)), self_(other.self_) {}

// Closes whatever this object held before taking over. The self-check stops a self-move from
// closing its own descriptor.
Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    close_directory(handle_, stream_);
    handle_ = std::exchange(other.handle_, -1);
    stream_ = std::exchange(other.stream_, nullptr);
    self_ = other.self_;
  }
  return *this;
}

Directory::~Directory() { close_directory(handle_, stream_); }

// A stored kind of Unknown triggers an fstat retry; if that fstat fails, the Unknown stat is
// returned unchanged.
const FileStat& Directory::self() const {
  if (self_.kind == FileKind::Unknown) {
    struct stat st {};
    if (::fstat(handle_, &st) == 0) self_ = to_file_stat(st);
  }
  return self_;
}

// Takes ownership of fd even on failure: fd is closed before the error returns, so callers must
// not close it again.
Result<Directory, OsError> Directory::adopt(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const OsError error = last_os_error();
    ::close(fd);
    return Err{error};
  }
  // The listing handle is made on the first next(): a folder opened only to
  // work on its entries by name never needs one.
  return Directory(fd, nullptr, to_file_stat(st));
}

Result<Directory, OsError> Directory::open(const std::string& path) {
  // O_DIRECTORY makes a non-folder fail with ENOTDIR. O_CLOEXEC keeps the descriptor out of
  // executed children.
  const int fd = posix::open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err{last_os_error()};
  return adopt(fd);
}

Result<Directory, OsError> Directory::open_child(std::string_view name) const {
  const std::string child(name);
  // The name is resolved against handle_, not a path. O_NOFOLLOW makes a symlink fail instead of
  // being entered; open_child_following differs only in following it.
  const int fd = posix::open_at_retrying(handle_, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err{last_os_error()};
  return adopt(fd);
}

Result<Directory, OsError> Directory::open_child_following(std::string_view name) const {
  const std::string child(name);
  const int fd = posix::open_at_retrying(handle_, child.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err{last_os_error()};
  return adopt(fd);
}

Result<std::optional<DirEntry>, OsError> Directory::next() {
  // After fdopendir the stream owns handle_, and close_directory then releases both through
  // closedir.
  if (stream_ == nullptr) {
    stream_ = ::fdopendir(handle_);
    if (stream_ == nullptr) return Err{last_os_error()};
  }
  auto* stream = static_cast<DIR*>(stream_);
  for (;;) {
    // readdir returns null both at the end and on error. Clearing errno first separates the two:
    // errno still 0 means the end, given as an empty optional.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) return Err{last_os_error()};
      return std::optional<DirEntry>{};
    }
    const char* name = entry->d_name;
    // Skips exactly "." and ".."; names such as ".a" or "..." pass through.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    // The kind comes from d_type alone; no stat is made here.
    return std::optional<DirEntry>{DirEntry{name, kind_of_dirent(entry->d_type), std::nullopt}};
  }
}

Result<FileStat, OsError> Directory::stat(std::string_view name, bool follow_links) const {
  const std::string child(name);
  struct stat st {};
  // Relative to handle_; when follow_links is false, AT_SYMLINK_NOFOLLOW reports the link itself.
  if (::fstatat(handle_, child.c_str(), &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return Err{last_os_error()};
  return to_file_stat(st);
}

Result<EntryIdentity, OsError> Directory::identity(std::string_view name) const {
  const std::string child(name);
  return posix::identity_at(handle_, child.c_str(), 0);
}

bool Directory::is_pseudo_filesystem(std::string_view name, const FileStat& entry) const {
  // Only a mount point can start another file system, and a mount point shows
  // a device of its own.
  if (entry.kind != FileKind::Directory || entry.device == self().device) return false;
  const std::string child(name);
  // Opened with O_PATH only for the file-system checks. An entry that cannot be opened counts as
  // not pseudo.
  const int fd = posix::open_at_retrying(handle_, child.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool pseudo = fd_on_pseudo_filesystem(fd);
  ::close(fd);
  return pseudo;
}

// Checks the mount that holds this folder itself.
bool Directory::on_pseudo_filesystem() const { return fd_on_pseudo_filesystem(handle_); }

Result<std::string, OsError> Directory::path() const {
  // The kernel exposes the path it holds for the descriptor as the target of this symlink.
  const std::string link = "/proc/self/fd/" + std::to_string(handle_);
  std::string target(256, '\0');
  for (;;) {
    // readlink neither terminates nor signals truncation, so a result that fills the buffer is
    // retried at double size. A 300-byte path returns 256 at first, then 300 < 512, and target
    // shrinks to 300.
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return Err{last_os_error()};
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  // A folder removed meanwhile has no path any more (the kernel then shows
  // the old one with " (deleted)" after it).
  struct stat st {};
  if (::fstat(handle_, &st) != 0) return Err{last_os_error()};
  // A link count of zero marks a removed folder. It, and any target that is not absolute, is
  // reported as ENOENT.
  if (st.st_nlink == 0 || target.empty() || target.front() != '/') return Err{OsError{ENOENT}};
  return target;
}

std::string Directory::file_system_type() const {
  // The mount table names the type as the user mounted it (it tells vfat
  // from msdos, and a FUSE file system by its subtype).
  if (std::string type = mount_type_of(handle_); !type.empty()) return type;
  // Without the mount table (a sandbox), the magic number tells the few
  // types whose names matter.
  struct statfs fs {};
  // A failed fstatfs yields an empty name.
  if (::fstatfs(handle_, &fs) != 0) return {};
  // Magic numbers not listed below also give an empty string, so callers cannot tell them apart
  // from a failure.
  switch (static_cast<long>(fs.f_type)) {
    case MSDOS_SUPER_MAGIC:
      return "vfat";
    case 0x2011BAB0:
      return "exfat";
    case 0x5346544e:
      return "ntfs";
    case 0x7366746e:
      return "ntfs3";
    case 0x482b:
      return "hfsplus";
    case ISOFS_SUPER_MAGIC:
      return "iso9660";
    case EXT4_SUPER_MAGIC:
      return "ext4";
    case TMPFS_MAGIC:
      return "tmpfs";
    default:
      return {};
  }
}

}  // namespace kova::platform
