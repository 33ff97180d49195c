// The comparison scan: a whole folder tree listed into a map from relative path
// to entry, which the planner compares against the scan of another tree.
//
// Every entry's kind, size and modification time come from one metadata call
// made relative to its open folder; no path is resolved twice. Only folders
// and regular files are recorded: symbolic links below the root, FIFOs,
// sockets and devices are neither recorded nor followed, and a folder on a
// pseudo file system (proc, sysfs, ...) is recorded but never entered. An
// entry that cannot be read ends the listing of its folder; what was recorded
// before it stays.
//
// Folders are listed in parallel on a small pool of threads. The map is the
// same whatever the number of threads: each folder's listing is kept apart
// and the map is built from them in the order a sequential walk would have
// met the entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/work_pool.h"
#include "platform/file_stat.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace kova::scanner {

// One scanned entry as a full record (the map keeps a compact form).
struct ScannedEntry {
  std::string path;      // text of the root joined with relative
  std::string relative;  // the key: components below the root joined with '/'
  std::uint64_t size = 0;  // 0 for a folder
  std::optional<platform::Timestamp> modified;
  bool is_dir = false;
};

// How far the listing of a folder got.
enum class Listing : std::uint8_t {
  Complete,  // every entry was read
  Missing,   // the folder does not exist (only ever said of the root)
  Failed,    // opening or reading it failed part way, or it was never entered
};

// A folder below the root whose listing did not complete: its key, and the
// error that ended it (none for a folder never entered on purpose, such as
// one on a pseudo file system), or the backup's destination met in the tree
// (not even recorded).
struct UnlistedFolder {
  std::string key;
  std::optional<platform::OsError> error;
  bool is_destination = false;  // the folder the backup is written to
};

// A folder as the file system knows it, whatever path leads there (a link,
// a second mount of the same disk).
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

// The entries of one scanned tree, keyed by their relative path. Keys are
// unique and held sorted by their bytes; a key holds the names' bytes as the
// file system gives them, so two names that read alike as text are two keys.
// About 32 bytes per entry plus the key itself. Move-only.
//
// The map also says which folders were listed completely: only a complete
// listing shows that an entry is absent, which is what a deletion on the
// other side rests on.
class ScanMap {
 public:
  // A view of one entry; the key points into the map.
  struct Entry {
    std::string_view key;
    std::uint64_t size = 0;
    std::optional<platform::Timestamp> modified;
    bool is_dir = false;
  };

  ScanMap() = default;
  explicit ScanMap(std::string root_text) : root_(std::move(root_text)) {}

  // The root as passed to the scan, as text.
  const std::string& root() const { return root_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // The i-th entry in key order.
  Entry at(std::size_t index) const;
  // The entry under a key, if any.
  std::optional<Entry> find(std::string_view key) const;
  // The full record of the entry under a key, if any.
  std::optional<ScannedEntry> find_record(std::string_view key) const;
  // Every key, in byte order.
  std::vector<std::string> keys() const;
  // No key holds a byte beyond ASCII. Looks at every key's text (one pass
  // over the map's blocks): ask once.
  bool all_keys_ascii() const;

  // How the root's own listing went, and the error that ended it, if any.
  Listing root_listing() const { return root_listing_; }
  // The root itself is the folder that was not to be entered.
  bool root_is_destination() const { return root_is_destination_; }
  const std::optional<platform::OsError>& root_error() const { return root_error_; }
  // The folders below the root that were not listed completely, in key order.
  const std::vector<UnlistedFolder>& unlisted_folders() const { return unlisted_; }
  // True when the folder under this key ("" for the root) was listed completely.
  bool listed_completely(std::string_view folder_key) const;

  // One entry as stored: about 32 bytes, the key text in a block of the map.
  struct Stored {
    const char* key = nullptr;
    std::uint32_t key_length = 0;
    std::uint32_t flags_and_nanos = 0;  // bit 31 folder, bit 30 time known, low 30 bits nanoseconds
    std::uint64_t size = 0;
    std::int64_t seconds = 0;
  };

 private:
  friend class PendingScan;
  static Entry view_of(const Stored& stored);

  std::string root_;
  Listing root_listing_ = Listing::Complete;
  bool root_is_destination_ = false;
  std::optional<platform::OsError> root_error_;
  std::vector<UnlistedFolder> unlisted_;
  // Key text: one block per listed folder, each holding that folder's keys
  // back to back. Entries point into them; moving the map keeps them valid.
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::size_t> block_lengths_;  // of each block
  std::vector<Stored> entries_;
};

// A scan whose folders run as tasks on a pool shared with other work (the
// planner scans both trees on one pool). Construction queues the work; once
// the pool has been waited for, finish() builds the map. The pool must have
// been waited for before the scan goes away.
class PendingScan {
 public:
  // Scans the tree below root: nothing when its metadata (links followed)
  // cannot be read, it is not a folder, or it lies on a pseudo file system
  // (the map's root_listing() then says which). A folder with the identity
  // never_enter (the backup's destination) is neither recorded nor entered,
  // wherever it lies in the tree, the root included; unlisted_folders()
  // names it.
  PendingScan(const std::string& root, engine::WorkPool& pool,
              std::optional<FolderIdentity> never_enter = std::nullopt);
  ~PendingScan();
  PendingScan(const PendingScan&) = delete;
  PendingScan& operator=(const PendingScan&) = delete;

  // Lists folder and everything below it, with keys relative to root, into
  // map (entries already there count as met earlier). Used by scan_recursive.
  PendingScan(const std::string& folder, const std::string& root, engine::WorkPool& pool, ScanMap&& into);

  // The error that ended the listing of the first folder itself, if any
  // (valid after the pool was waited for).
  const std::optional<platform::OsError>& first_folder_error() const;

  // Builds the map; call once, after the pool was waited for.
  ScanMap finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Scans a whole tree with the given number of threads. Never fails; problems
// make the map smaller.
ScanMap scan_directory(const std::string& root, unsigned threads = engine::WorkPool::default_threads());

// Adds every entry below folder to map, keys made relative to root. Returns
// the listing error that ended folder's own listing; errors of the folders
// below it only make the map smaller.
Result<void, platform::OsError> scan_recursive(const std::string& folder, const std::string& root, ScanMap& map,
                                               unsigned threads = 1);

}  // namespace kova::scanner
