#include "engine/temp_journal.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/private_folder.h"
#include "platform/user_folders.h"

namespace kova::sync_engine {
namespace {

using platform::FileStat;
using platform::LockedFile;
using platform::PrivateFolder;

constexpr std::string_view kJournalPrefix = "temporary-copies-";
constexpr std::string_view kJournalSuffix = ".journal";
// The first field of a line that marks a noted file as gone.
constexpr std::string_view kDone = "done";
// The first field of a line noting a file about to be made.
constexpr std::string_view kIntent = "intent";

// A note is one line of seven fields: the file's device, inode and birth
// time ("{seconds}.{nanoseconds}", or "-" when unknown), the folder's device
// and inode, the name and the folder's path. Names and paths are bytes;
// every byte that could end a field or a line (and '%') is written as %XX.
std::string escaped(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || byte == '%') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (error != std::errc() || end != text.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

struct Note {
  platform::EntryIdentity file;
  std::uint64_t folder_device = 0;
  std::uint64_t folder_inode = 0;
  std::string name;
  std::string folder;
};

std::optional<Note> parse_note(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start <= line.size()) {
    const std::size_t end = std::min(line.find(' ', start), line.size());
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  if (fields.size() != 7) return std::nullopt;
  const auto number = [](std::string_view field, auto& value) {
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size();
  };
  Note note;
  if (!number(fields[0], note.file.device) || !number(fields[1], note.file.inode) ||
      !number(fields[3], note.folder_device) || !number(fields[4], note.folder_inode)) {
    return std::nullopt;
  }
  if (fields[2] != "-") {
    const auto dot = fields[2].find('.');
    platform::Timestamp born;
    if (dot == std::string_view::npos || !number(fields[2].substr(0, dot), born.seconds) ||
        !number(fields[2].substr(dot + 1), born.nanoseconds)) {
      return std::nullopt;
    }
    note.file.born = born;
  }
  auto name = unescaped(fields[5]);
  auto folder = unescaped(fields[6]);
  if (!name || !folder || name->empty() || folder->empty()) return std::nullopt;
  note.name = std::move(*name);
  note.folder = std::move(*folder);
  return note;
}

// The key of a note: the folder's device and inode and the name.
using NoteKey = std::tuple<std::uint64_t, std::uint64_t, std::string>;

// A line "done {folder device} {folder inode} {name}".
std::optional<NoteKey> parse_done(std::string_view line) {
  if (!line.starts_with(kDone) || line.size() <= kDone.size() || line[kDone.size()] != ' ') return std::nullopt;
  line.remove_prefix(kDone.size() + 1);
  const auto first = line.find(' ');
  const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  const auto device_text = line.substr(0, first);
  const auto inode_text = line.substr(first + 1, second - first - 1);
  if (std::from_chars(device_text.data(), device_text.data() + device_text.size(), device).ptr !=
          device_text.data() + device_text.size() ||
      std::from_chars(inode_text.data(), inode_text.data() + inode_text.size(), inode).ptr !=
          inode_text.data() + inode_text.size()) {
    return std::nullopt;
  }
  auto name = unescaped(line.substr(second + 1));
  if (!name) return std::nullopt;
  return NoteKey{device, inode, std::move(*name)};
}

// A line "intent {seconds}.{nanoseconds} {folder device} {folder inode}
// {name} {folder path}": a temporary file about to be made, and when.
struct Intent {
  platform::Timestamp noted;
  std::uint64_t folder_device = 0;
  std::uint64_t folder_inode = 0;
  std::string name;
  std::string folder;
};

std::optional<Intent> parse_intent(std::string_view line) {
  if (!line.starts_with(kIntent) || line.size() <= kIntent.size() || line[kIntent.size()] != ' ') return std::nullopt;
  line.remove_prefix(kIntent.size() + 1);
  std::vector<std::string_view> fields;
  for (std::size_t start = 0; start <= line.size();) {
    const std::size_t end = std::min(line.find(' ', start), line.size());
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  if (fields.size() != 5) return std::nullopt;
  const auto number = [](std::string_view field, auto& value) {
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size();
  };
  Intent intent;
  const auto dot = fields[0].find('.');
  if (dot == std::string_view::npos || !number(fields[0].substr(0, dot), intent.noted.seconds) ||
      !number(fields[0].substr(dot + 1), intent.noted.nanoseconds) || !number(fields[1], intent.folder_device) ||
      !number(fields[2], intent.folder_inode)) {
    return std::nullopt;
  }
  auto name = unescaped(fields[3]);
  auto folder = unescaped(fields[4]);
  if (!name || !folder || name->empty() || folder->empty()) return std::nullopt;
  intent.name = std::move(*name);
  intent.folder = std::move(*folder);
  return intent;
}

bool is_journal_name(std::string_view name) {
  return name.size() > kJournalPrefix.size() + kJournalSuffix.size() && name.starts_with(kJournalPrefix) &&
         name.ends_with(kJournalSuffix);
}

// The process's own journal, shared by its runs.
struct Journal {
  std::mutex mutex;
  int sessions = 0;
  bool unavailable = false;  // no journal could be made during these sessions
  std::optional<PrivateFolder> folder;
  std::optional<LockedFile> file;
  std::string name;
  // Done lines not written yet: they go out with the next note.
  std::string pending_done;
  // The process that made the journal: a child made by fork() shares the
  // open file and its lock with its parent, so it must make one of its own.
  std::uint32_t owner = 0;
  // The escaped path of each folder noted so far, by device and inode: most
  // copies of a run go to folders it has written into before.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> folder_paths;

  bool open() {
    if (file && owner != platform::process_id()) forget();
    if (file) return true;
    if (unavailable) return false;
    auto opened = PrivateFolder::open(temp_journal_folder());
    if (opened) {
      const std::string pid = std::to_string(platform::process_id());
      for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        std::string candidate = std::string(kJournalPrefix) + pid + "-" + std::to_string(attempt) +
                                std::string(kJournalSuffix);
        auto created = opened->create_locked(candidate);
        if (created) {
          file = std::move(*created);
          name = std::move(candidate);
        } else if (!created.error().is(platform::ErrorKind::AlreadyExists)) {
          break;
        }
      }
      if (file) {
        folder = std::move(*opened);
        owner = platform::process_id();
      }
    }
    unavailable = !file;
    return !unavailable;
  }

  // Removes the journal: every file it noted is gone.
  void close() {
    if (file && folder && owner == platform::process_id()) (void)folder->remove_locked(name, *file);
    forget();
  }

  // Lets go of the journal without touching it.
  void forget() {
    file.reset();
    folder.reset();
    name.clear();
    pending_done.clear();
    folder_paths.clear();
    unavailable = false;
  }
};

Journal& journal() {
  static Journal instance;
  return instance;
}

enum class Verdict { Settled, Waiting };

// The folders of one journal's notes, each opened once.
using OpenedFolders = std::map<std::string, std::optional<platform::Directory>>;

// What became of one noted file of a process that is gone.
Verdict settle(const Note& note, OpenedFolders& folders, LeftoverSweep& sweep) {
  auto [found, added] = folders.try_emplace(note.folder);
  if (added) {
    if (auto opened = platform::Directory::open(note.folder)) found->second = std::move(*opened);
  }
  auto& folder = found->second;
  if (!folder) return Verdict::Waiting;  // not reachable now: perhaps later
  const FileStat& self = folder->self();
  // Another folder at that path: nothing there can be shown to be ours.
  if (self.device != note.folder_device || self.inode != note.folder_inode) return Verdict::Settled;
  const auto entry = folder->identity(note.name);
  if (!entry) return entry.error().is_not_found() ? Verdict::Settled : Verdict::Waiting;
  if (entry->kind != platform::FileKind::Regular || !entry->same_file_as(note.file)) {
    return Verdict::Settled;  // renamed into place long ago, and a user's file has the name now
  }
  if (auto removed = folder->remove_file(note.name); !removed && !removed.error().is_not_found()) {
    return Verdict::Waiting;
  }
  ++sweep.removed;
  return Verdict::Settled;
}

// What became of a file noted only as about to be made: it is ours when it
// was born at or after the note (a user's file of that name would have
// stopped the exclusive create, and was born before). Without a birth time
// nothing shows that, and the file stays.
Verdict settle_intent(const Intent& intent, OpenedFolders& folders, LeftoverSweep& sweep) {
  auto [found, added] = folders.try_emplace(intent.folder);
  if (added) {
    if (auto opened = platform::Directory::open(intent.folder)) found->second = std::move(*opened);
  }
  auto& folder = found->second;
  if (!folder) return Verdict::Waiting;
  const FileStat& self = folder->self();
  if (self.device != intent.folder_device || self.inode != intent.folder_inode) return Verdict::Settled;
  const auto entry = folder->identity(intent.name);
  if (!entry) return entry.error().is_not_found() ? Verdict::Settled : Verdict::Waiting;
  if (entry->kind != platform::FileKind::Regular || !entry->born || *entry->born < intent.noted) {
    return Verdict::Settled;
  }
  if (auto removed = folder->remove_file(intent.name); !removed && !removed.error().is_not_found()) {
    return Verdict::Waiting;
  }
  ++sweep.removed;
  return Verdict::Settled;
}

// Set by tests only; empty: the user's state folder.
std::mutex journal_folder_mutex;
std::string journal_folder_for_testing;

}  // namespace

std::string temp_journal_folder() {
  {
    const std::lock_guard lock(journal_folder_mutex);
    if (!journal_folder_for_testing.empty()) return journal_folder_for_testing;
  }
  return platform::join_path(platform::user_state_folder(), "kovabackup");
}

void use_temp_journal_folder_for_testing(std::string folder) {
  const std::lock_guard lock(journal_folder_mutex);
  journal_folder_for_testing = std::move(folder);
}

TempJournalSession::TempJournalSession() {
  Journal& j = journal();
  const std::lock_guard lock(j.mutex);
  ++j.sessions;
}

TempJournalSession::~TempJournalSession() {
  Journal& j = journal();
  const std::lock_guard lock(j.mutex);
  if (--j.sessions == 0) j.close();
}

TempNote::TempNote(std::uint64_t folder_device, std::uint64_t folder_inode, std::string name)
    : folder_device_(folder_device), folder_inode_(folder_inode), name_(std::move(name)) {}

TempNote::TempNote(TempNote&& other) noexcept
    : folder_device_(other.folder_device_), folder_inode_(other.folder_inode_), name_(std::move(other.name_)) {
  other.name_.clear();
}

TempNote& TempNote::operator=(TempNote&& other) noexcept {
  if (this != &other) {
    settle();
    folder_device_ = other.folder_device_;
    folder_inode_ = other.folder_inode_;
    name_ = std::move(other.name_);
    other.name_.clear();
  }
  return *this;
}

TempNote::~TempNote() { settle(); }

void TempNote::settle() {
  if (name_.empty()) return;
  Journal& j = journal();
  const std::lock_guard lock(j.mutex);
  // Written with the next note, in one write: a done line lost to a kill
  // only makes a later sweep look for a file that is gone. A journal opened
  // since (or a child's after fork) does not hold the note; a done line for
  // it there is ignored.
  if (j.file && j.owner == platform::process_id()) {
    j.pending_done.append(kDone)
        .append(1, ' ')
        .append(std::to_string(folder_device_))
        .append(1, ' ')
        .append(std::to_string(folder_inode_))
        .append(1, ' ')
        .append(escaped(name_))
        .append(1, '\n');
  }
  name_.clear();
}

namespace {

// The escaped path of folder as the journal keeps it (the journal's lock
// held); empty when it has none.
const std::string& journal_folder_path(Journal& j, const platform::Directory& folder) {
  const FileStat& self = folder.self();
  auto [place, added] = j.folder_paths.try_emplace({self.device, self.inode});
  if (added) {
    auto path = folder.path();
    place->second = path ? escaped(*path) : std::string();
  }
  return place->second;
}

}  // namespace

TempNote note_temp_intent(const platform::Directory& folder, std::string_view name) {
  Journal& j = journal();
  const std::lock_guard lock(j.mutex);
  if (!j.open()) return {};
  const std::string& path = journal_folder_path(j, folder);
  if (path.empty()) return {};  // a folder without a path cannot be found again
  const FileStat& self = folder.self();
  const platform::Timestamp now = platform::file_clock_now();
  j.pending_done.append(kIntent)
      .append(1, ' ')
      .append(std::to_string(now.seconds) + '.' + std::to_string(now.nanoseconds))
      .append(1, ' ')
      .append(std::to_string(self.device) + ' ' + std::to_string(self.inode) + ' ' + escaped(name) + ' ' + path)
      .append(1, '\n');
  const bool written = j.file->append(j.pending_done).ok();
  j.pending_done.clear();
  if (!written) return {};
  return TempNote(self.device, self.inode, std::string(name));
}

void note_temp_identity(const TempNote& note, const platform::Directory& folder, const platform::EntryIdentity& file) {
  if (!note.noted()) return;
  Journal& j = journal();
  const std::lock_guard lock(j.mutex);
  if (!j.file || j.owner != platform::process_id()) return;
  const std::string& path = journal_folder_path(j, folder);
  if (path.empty()) return;
  const std::string born =
      file.born ? std::to_string(file.born->seconds) + '.' + std::to_string(file.born->nanoseconds) : "-";
  j.pending_done.append(std::to_string(file.device) + ' ' + std::to_string(file.inode) + ' ' + born + ' ' +
                        std::to_string(note.folder_device_) + ' ' + std::to_string(note.folder_inode_) + ' ' +
                        escaped(note.name_) + ' ' + path + '\n');
  // Where no birth time is kept only this line shows the file to be ours,
  // and it is written at once; elsewhere the note of intent already does,
  // and the line goes out with the next note (one write per copy).
  if (!file.born) {
    (void)j.file->append(j.pending_done);
    j.pending_done.clear();
  }
}

LeftoverSweep remove_dead_leftovers() {
  LeftoverSweep sweep;
  std::string own;
  {
    Journal& j = journal();
    const std::lock_guard lock(j.mutex);
    own = j.name;
  }
  // Only a folder of the user's own that nobody else can write to is read:
  // its notes decide what is removed.
  auto folder = PrivateFolder::open(temp_journal_folder());
  if (!folder) return sweep;
  auto names = folder->names();
  if (!names) return sweep;
  for (const std::string& name : *names) {
    if (!is_journal_name(name) || name == own) continue;
    auto locked = folder->lock_if_free(name);
    if (!locked || !locked->has_value()) continue;  // its process still runs
    LockedFile& file = **locked;
    auto content = file.read_all();
    if (!content) continue;
    // Complete lines only: one cut short by a machine that went down is no
    // note.
    std::vector<std::string_view> lines;
    std::vector<std::string_view> intents;
    std::set<NoteKey> done;
    std::set<NoteKey> identified;
    for (std::size_t start = 0, end; (end = content->find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string_view line(content->data() + start, end - start);
      if (auto key = parse_done(line)) {
        done.insert(std::move(*key));
      } else if (line.starts_with(kIntent)) {
        intents.push_back(line);
      } else {
        lines.push_back(line);
      }
    }
    std::string waiting;
    OpenedFolders folders;
    for (const std::string_view line : lines) {
      const auto note = parse_note(line);
      if (!note) continue;
      NoteKey key{note->folder_device, note->folder_inode, note->name};
      identified.insert(key);
      if (done.contains(key)) continue;
      if (settle(*note, folders, sweep) == Verdict::Waiting) {
        waiting.append(line).append(1, '\n');
        ++sweep.waiting;
      }
    }
    // A file noted only as about to be made: its process died before its
    // identity was written.
    for (const std::string_view line : intents) {
      const auto intent = parse_intent(line);
      if (!intent) continue;
      const NoteKey key{intent->folder_device, intent->folder_inode, intent->name};
      if (done.contains(key) || identified.contains(key)) continue;
      if (settle_intent(*intent, folders, sweep) == Verdict::Waiting) {
        waiting.append(line).append(1, '\n');
        ++sweep.waiting;
      }
    }
    if (waiting.empty()) {
      (void)folder->remove_locked(name, file);
    } else if (waiting.size() != content->size()) {
      (void)file.replace_content(waiting);
    }
  }
  return sweep;
}

}  // namespace kova::sync_engine
