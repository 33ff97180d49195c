#include "engine/scanner.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "engine/text_case.h"
#include "platform/paths.h"

namespace kova::scanner {

namespace {

constexpr std::uint32_t kFolderBit = 1U << 31;
constexpr std::uint32_t kTimeKnownBit = 1U << 30;
constexpr std::uint32_t kNanosMask = kTimeKnownBit - 1;

std::uint32_t pack_flags(bool is_dir, const platform::Timestamp& time) {
  return (is_dir ? kFolderBit : 0U) | kTimeKnownBit | (time.nanoseconds & kNanosMask);
}

std::string_view key_of(const ScanMap::Stored& stored) { return {stored.key, stored.key_length}; }

// Orders the sort tokens of one folder's entries so that emitting them gives
// the keys of the whole tree in byte order. A token is an entry's name, or,
// for a folder that is entered, its name followed by the separator, standing
// for every key below it: "a" < "a-b" < "a/..." < "a0". Names hold no
// separator, so a token that runs out where the other goes on compares by the
// separator against the other's next byte.
int compare_tokens(std::string_view a, bool a_subtree, std::string_view b, bool b_subtree) {
  const std::size_t common = std::min(a.size(), b.size());
  if (common > 0) {
    const int c = std::memcmp(a.data(), b.data(), common);
    if (c != 0) return c;
  }
  const auto separator = static_cast<unsigned char>(platform::native_separator());
  if (a.size() == b.size()) return static_cast<int>(a_subtree) - static_cast<int>(b_subtree);
  if (a.size() < b.size()) {
    if (!a_subtree) return -1;
    return separator < static_cast<unsigned char>(b[common]) ? -1 : 1;
  }
  if (!b_subtree) return 1;
  return static_cast<unsigned char>(a[common]) < separator ? -1 : 1;
}

}  // namespace

// ---------------------------------------------------------------- ScanMap

ScanMap::Entry ScanMap::view_of(const Stored& stored) {
  Entry entry;
  entry.key = key_of(stored);
  entry.size = stored.size;
  entry.is_dir = (stored.flags_and_nanos & kFolderBit) != 0;
  if ((stored.flags_and_nanos & kTimeKnownBit) != 0)
    entry.modified = platform::Timestamp{stored.seconds, stored.flags_and_nanos & kNanosMask};
  return entry;
}

ScanMap::Entry ScanMap::at(std::size_t index) const { return view_of(entries_[index]); }

std::optional<ScanMap::Entry> ScanMap::find(std::string_view key) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const Stored& s, std::string_view k) { return key_of(s) < k; });
  if (it == entries_.end() || key_of(*it) != key) return std::nullopt;
  return view_of(*it);
}

std::optional<ScannedEntry> ScanMap::find_record(std::string_view key) const {
  const auto entry = find(key);
  if (!entry) return std::nullopt;
  ScannedEntry record;
  record.path = platform::join_path(root_, entry->key);
  record.relative = std::string(entry->key);
  record.size = entry->size;
  record.modified = entry->modified;
  record.is_dir = entry->is_dir;
  return record;
}

bool ScanMap::listed_completely(std::string_view folder_key) const {
  if (folder_key.empty()) return root_listing_ == Listing::Complete;
  const auto it = std::lower_bound(unlisted_.begin(), unlisted_.end(), folder_key,
                                   [](const UnlistedFolder& u, std::string_view k) { return u.key < k; });
  return it == unlisted_.end() || it->key != folder_key;
}

bool ScanMap::all_keys_ascii() const {
  // Each block holds one folder's keys back to back: one pass over each.
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    if (!text::is_ascii(std::string_view(blocks_[b].get(), block_lengths_[b]))) return false;
  }
  return true;
}

std::vector<std::string> ScanMap::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const Stored& stored : entries_) out.emplace_back(key_of(stored));
  return out;
}

// ---------------------------------------------------------------- the walk

namespace {

constexpr std::uint32_t kNoChild = 0xFFFFFFFF;

// The listing of one folder, kept apart until the map is built. Each entry's
// whole key is written once, into the folder's own block, which the map
// later adopts as it is.
struct Folder {
  struct Item {
    std::uint32_t key_offset = 0;
    std::uint32_t key_length = 0;
    std::uint32_t flags_and_nanos = 0;
    std::uint32_t child = kNoChild;  // index into children when the folder is entered
    std::uint64_t size = 0;
    std::int64_t seconds = 0;
  };

  std::unique_ptr<char[]> keys;
  std::vector<Item> items;       // in listing order
  std::vector<Folder*> children; // listings of the sub-folders entered
  std::vector<std::uint32_t> not_entered;  // sub-folders recorded but never entered
  std::vector<std::string> destinations;  // keys of the backup's destination, left out
  // Emission order: item index * 2, plus 1 for "everything below the item".
  // Sorted by key bytes, or in listing order should a listing ever repeat a
  // name (the map is then sorted as a whole afterwards).
  std::vector<std::uint32_t> tokens;
  std::string_view prefix;  // this folder's own key (in its parent's block)
  std::size_t keys_length = 0;
  std::optional<platform::OsError> error;

  std::string_view key(const Item& item) const { return {keys.get() + item.key_offset, item.key_length}; }
};

// Per-thread buffers reused from folder to folder, so a listing allocates
// only its exact-size results.
struct Scratch {
  std::string keys;
  std::vector<Folder::Item> items;
  std::vector<std::pair<std::uint32_t, std::string>> to_enter;  // item, raw name
};

}  // namespace

struct PendingScan::State {
  engine::WorkPool& pool;
  std::string root_text;
  std::string prefix;  // key of the first folder below the root ("" for the root)
  Listing root_listing = Listing::Complete;
  bool root_is_destination = false;
  std::optional<platform::OsError> root_error;
  std::optional<FolderIdentity> never_enter;
  ScanMap existing;
  std::mutex mutex;
  std::vector<std::unique_ptr<Folder>> folders;  // owns every listing
  Folder* top = nullptr;
  std::atomic<bool> unsorted{false};  // some folder kept listing order
  bool finished = false;

  explicit State(engine::WorkPool& p) : pool(p) {}

  Folder* new_folder(std::string_view folder_prefix) {
    auto folder = std::make_unique<Folder>();
    folder->prefix = folder_prefix;
    Folder* raw = folder.get();
    std::lock_guard lock(mutex);
    folders.push_back(std::move(folder));
    return raw;
  }

  void list(const std::shared_ptr<platform::Directory>& dir, Folder* out);
};

void PendingScan::State::list(const std::shared_ptr<platform::Directory>& dir, Folder* out) {
  thread_local Scratch scratch;
  scratch.keys.clear();
  scratch.items.clear();
  scratch.to_enter.clear();
  const std::size_t name_start =
      out->prefix.size() + (out->prefix.empty() || platform::is_separator(out->prefix.back()) ? 0 : 1);

  for (;;) {
    auto next = dir->next();
    if (!next) {
      out->error = next.error();  // ends this folder's listing; what came before stays
      break;
    }
    if (!next->has_value()) break;
    const platform::DirEntry& entry = **next;
    // Links, FIFOs, sockets and devices are known from the listing already:
    // no metadata call, nothing recorded, nothing opened.
    if (entry.kind == platform::FileKind::Symlink || entry.kind == platform::FileKind::Other) continue;
    auto stat = dir->stat(entry);
    if (!stat) {
      out->error = stat.error();
      break;
    }
    const bool is_dir = stat->kind == platform::FileKind::Directory;
    if (!is_dir && stat->kind != platform::FileKind::Regular) continue;
    // The backup's own destination is no part of the tree being backed up:
    // neither recorded nor entered, only noted.
    if (is_dir && never_enter && never_enter->device == stat->device && never_enter->inode == stat->inode) {
      std::string key(out->prefix);
      if (name_start > out->prefix.size()) key.push_back(platform::native_separator());
      key.append(entry.name);
      out->destinations.push_back(std::move(key));
      continue;
    }

    Folder::Item item;
    item.key_offset = static_cast<std::uint32_t>(scratch.keys.size());
    scratch.keys.append(out->prefix);
    if (name_start > out->prefix.size()) scratch.keys.push_back(platform::native_separator());
    scratch.keys.append(entry.name);
    item.key_length = static_cast<std::uint32_t>(scratch.keys.size() - item.key_offset);
    item.flags_and_nanos = pack_flags(is_dir, stat->mtime);
    item.size = is_dir ? 0 : stat->size;
    item.seconds = stat->mtime.seconds;
    const auto index = static_cast<std::uint32_t>(scratch.items.size());
    scratch.items.push_back(item);
    if (is_dir) {
      if (dir->is_pseudo_filesystem(entry.name, *stat)) {
        out->not_entered.push_back(index);
      } else {
        scratch.to_enter.emplace_back(index, entry.name);
      }
    }
  }

  // Exact-size results; the block's address never changes from here on.
  if (!scratch.keys.empty()) {
    out->keys = std::make_unique_for_overwrite<char[]>(scratch.keys.size());
    out->keys_length = scratch.keys.size();
    std::memcpy(out->keys.get(), scratch.keys.data(), scratch.keys.size());
  }
  out->items.assign(scratch.items.begin(), scratch.items.end());
  out->children.reserve(scratch.to_enter.size());
  for (const auto& [index, raw_name] : scratch.to_enter) {
    out->items[index].child = static_cast<std::uint32_t>(out->children.size());
    out->children.push_back(new_folder(out->key(out->items[index])));
  }

  // Tokens in listing order: each entry, then everything below it.
  auto listing_order = [out] {
    out->tokens.clear();
    for (std::uint32_t i = 0; i < out->items.size(); ++i) {
      out->tokens.push_back(i * 2);
      if (out->items[i].child != kNoChild) out->tokens.push_back(i * 2 + 1);
    }
  };
  out->tokens.reserve(out->items.size() + out->children.size());
  listing_order();
  auto less = [out, name_start](std::uint32_t a, std::uint32_t b) {
    return compare_tokens(out->key(out->items[a / 2]).substr(name_start), (a & 1) != 0,
                          out->key(out->items[b / 2]).substr(name_start), (b & 1) != 0) < 0;
  };
  std::sort(out->tokens.begin(), out->tokens.end(), less);
  for (std::size_t i = 1; i < out->tokens.size(); ++i) {
    if (!less(out->tokens[i - 1], out->tokens[i])) {
      // A name listed twice (a folder changing while it is read): the later
      // replaces the earlier, so the order in which they were met must
      // survive until the map is sorted as a whole.
      listing_order();
      unsorted.store(true, std::memory_order_relaxed);
      break;
    }
  }

  // Sub-folders are opened relative to this folder, which stays open until
  // the last of them has been opened.
  for (auto& [index, raw_name] : scratch.to_enter) {
    Folder* child = out->children[out->items[index].child];
    pool.submit([this, dir, name = std::move(raw_name), child] {
      auto opened = dir->open_child(name);
      if (!opened) {
        child->error = opened.error();
        return;
      }
      list(std::make_shared<platform::Directory>(std::move(*opened)), child);
    });
  }
}

namespace {

// The key of a folder below the root as the root sees it: the root's text
// removed from the front, component by component. Nothing when the root is
// not a prefix of the folder.
std::optional<std::string> relative_key(std::string_view folder, std::string_view root) {
  if (folder == root) return std::string();
  if (folder.size() <= root.size() || folder.substr(0, root.size()) != root) return std::nullopt;
  std::string_view rest = folder.substr(root.size());
  if (!root.empty() && !platform::is_separator(root.back()) && !platform::is_separator(rest.front()))
    return std::nullopt;  // "/data" is not a prefix of "/database"
  while (!rest.empty() && platform::is_separator(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && platform::is_separator(rest.back())) rest.remove_suffix(1);
  return std::string(rest);
}

}  // namespace

PendingScan::PendingScan(const std::string& root, engine::WorkPool& pool, std::optional<FolderIdentity> never_enter)
    : state_(std::make_unique<State>(pool)) {
  state_->root_text = root;
  state_->never_enter = never_enter;
  auto not_listed = [this](Listing listing, std::optional<platform::OsError> error) {
    state_->root_listing = listing;
    state_->root_error = error;
  };
  const auto stat = platform::stat_path(root, /*follow_links=*/true);
  if (!stat) {
    not_listed(stat.error().is_not_found() ? Listing::Missing : Listing::Failed, stat.error());
    return;
  }
  if (stat->kind != platform::FileKind::Directory) {
    not_listed(Listing::Failed, platform::OsError::of(platform::ErrorKind::NotAFolder));
    return;
  }
  if (never_enter && never_enter->device == stat->device && never_enter->inode == stat->inode) {
    not_listed(Listing::Failed, std::nullopt);
    state_->root_is_destination = true;
    return;
  }
  auto dir = platform::Directory::open(root);
  if (!dir) {
    not_listed(dir.error().is_not_found() ? Listing::Missing : Listing::Failed, dir.error());
    return;
  }
  if (dir->on_pseudo_filesystem()) {
    not_listed(Listing::Failed, std::nullopt);
    return;
  }
  state_->top = state_->new_folder({});
  auto shared = std::make_shared<platform::Directory>(std::move(*dir));
  State* state = state_.get();
  pool.submit([state, shared] { state->list(shared, state->top); });
}

PendingScan::PendingScan(const std::string& folder, const std::string& root, engine::WorkPool& pool,
                         ScanMap&& into)
    : state_(std::make_unique<State>(pool)) {
  state_->root_text = root;
  state_->existing = std::move(into);
  auto dir = platform::Directory::open(folder);
  if (!dir) {
    state_->top = state_->new_folder({});
    state_->top->error = dir.error();
    return;
  }
  auto prefix = relative_key(folder, root);
  if (!prefix || dir->on_pseudo_filesystem()) return;
  state_->prefix = std::move(*prefix);
  state_->top = state_->new_folder(state_->prefix);
  auto shared = std::make_shared<platform::Directory>(std::move(*dir));
  State* state = state_.get();
  pool.submit([state, shared] { state->list(shared, state->top); });
}

PendingScan::~PendingScan() = default;

const std::optional<platform::OsError>& PendingScan::first_folder_error() const {
  static const std::optional<platform::OsError> none;
  return state_->top != nullptr ? state_->top->error : none;
}

ScanMap PendingScan::finish() {
  State& state = *state_;
  ScanMap map(state.root_text);
  if (state.finished) return map;
  state.finished = true;

  std::size_t entry_count = state.existing.entries_.size();
  for (const auto& folder : state.folders) entry_count += folder->items.size();
  map.entries_ = std::move(state.existing.entries_);
  map.blocks_ = std::move(state.existing.blocks_);
  map.block_lengths_ = std::move(state.existing.block_lengths_);
  map.root_listing_ = state.root_listing;
  map.root_is_destination_ = state.root_is_destination;
  map.root_error_ = state.root_error;
  map.unlisted_ = std::move(state.existing.unlisted_);
  // Folders whose listing did not complete. The keys are copied before the
  // blocks they point into change hands.
  for (const auto& folder : state.folders) {
    if (folder->error) {
      if (folder.get() == state.top && folder->prefix.empty()) {
        map.root_listing_ = Listing::Failed;
        map.root_error_ = folder->error;
      } else {
        map.unlisted_.push_back({std::string(folder->prefix), folder->error});
      }
    }
    for (const std::uint32_t index : folder->not_entered)
      map.unlisted_.push_back({std::string(folder->key(folder->items[index])), std::nullopt});
    for (auto& key : folder->destinations) map.unlisted_.push_back({std::move(key), std::nullopt, true});
  }
  std::sort(map.unlisted_.begin(), map.unlisted_.end(),
            [](const UnlistedFolder& a, const UnlistedFolder& b) { return a.key < b.key; });
  const bool merge_needed = !map.entries_.empty() || state.unsorted.load();
  map.entries_.reserve(entry_count);

  // Emit the folders depth first in token order; without repeated names this
  // gives every key in byte order already.
  if (state.top != nullptr) {
    std::vector<std::pair<const Folder*, std::size_t>> stack{{state.top, 0}};
    while (!stack.empty()) {
      auto& [folder, position] = stack.back();
      if (position == folder->tokens.size()) {
        stack.pop_back();
        continue;
      }
      const std::uint32_t token = folder->tokens[position++];
      const Folder::Item& item = folder->items[token / 2];
      if ((token & 1) == 0) {
        ScanMap::Stored stored;
        stored.key = folder->keys.get() + item.key_offset;
        stored.key_length = item.key_length;
        stored.flags_and_nanos = item.flags_and_nanos;
        stored.size = item.size;
        stored.seconds = item.seconds;
        map.entries_.push_back(stored);
      } else {
        stack.emplace_back(folder->children[item.child], 0);
      }
    }
  }
  map.blocks_.reserve(map.blocks_.size() + state.folders.size());
  map.block_lengths_.reserve(map.blocks_.capacity());
  for (auto& folder : state.folders) {
    if (!folder->keys) continue;
    map.blocks_.push_back(std::move(folder->keys));
    map.block_lengths_.push_back(folder->keys_length);
  }

  if (merge_needed) {
    // Entries under one key: the one met last replaces the others, as
    // inserting them one by one into a map would. A stable sort keeps the
    // order in which they were met.
    std::stable_sort(map.entries_.begin(), map.entries_.end(),
                     [](const ScanMap::Stored& a, const ScanMap::Stored& b) { return key_of(a) < key_of(b); });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < map.entries_.size(); ++i) {
      if (i + 1 < map.entries_.size() && key_of(map.entries_[i]) == key_of(map.entries_[i + 1])) continue;
      map.entries_[kept++] = map.entries_[i];
    }
    map.entries_.resize(kept);
  }

  state.folders.clear();
  state.folders.shrink_to_fit();
  return map;
}

ScanMap scan_directory(const std::string& root, unsigned threads) {
  engine::WorkPool pool(threads);
  PendingScan scan(root, pool);
  pool.wait();
  return scan.finish();
}

Result<void, platform::OsError> scan_recursive(const std::string& folder, const std::string& root, ScanMap& map,
                                               unsigned threads) {
  engine::WorkPool pool(threads);
  PendingScan scan(folder, root, pool, std::move(map));
  pool.wait();
  std::optional<platform::OsError> error = scan.first_folder_error();
  map = scan.finish();
  if (error) return Err{*error};
  return {};
}

}  // namespace kova::scanner
