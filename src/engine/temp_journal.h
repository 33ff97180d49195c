// A note of every temporary copy a process makes, so that a later run can
// remove what a killed run left behind without ever taking a user's file
// for one. A name of the temporary form proves nothing (a user may have a
// file called ".kova_tmp_999999_1"); what proves a leftover is ours is this
// process's note of it: the folder (its path, device and inode) and the file
// (device, inode and, where the file system keeps it, birth time) as they
// were when the copy was made.
//
// Each process writes its notes into a journal of its own in the user's state
// folder ($XDG_STATE_HOME/kovabackup, by default ~/.local/state/kovabackup,
// private to the user), which it holds locked while it runs. A note is one
// appended line with no flush: a kill leaves it in the system's cache, and a
// machine that goes down may lose it, which only leaves that file alone. The
// journal is removed when the last run of the process ends, when every
// temporary file it noted has been renamed into place or removed; each of
// them is marked done in it once it is gone (with the next note, in the same
// write), so that a journal left by a killed run names little more than what
// may still be there.
//
// A journal that another process can lock belongs to a process that no
// longer runs (the lock goes with the process, whatever process ids are
// reused later, in any process namespace). Its files are removed where the
// same file still stands at the same place; a note whose folder cannot be
// reached now (a disk not plugged in) is kept for a later run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_stat.h"

namespace kova::sync_engine {

// The folder of the journals.
std::string temp_journal_folder();

// Puts the journals in `folder` instead (empty: back to the state folder),
// for tests that keep their runs' journals apart from other programs'. On
// Linux they set $XDG_STATE_HOME; Windows reads the state folder from the
// user's profile, which no variable of a process changes.
void use_temp_journal_folder_for_testing(std::string folder);

// Held for the length of a run: the process's journal is made on the first
// temporary copy and removed when the last session ends.
class TempJournalSession {
 public:
  TempJournalSession();
  ~TempJournalSession();
  TempJournalSession(const TempJournalSession&) = delete;
  TempJournalSession& operator=(const TempJournalSession&) = delete;
};

// A temporary file noted in the journal. When the object goes away the
// journal is told that the file is gone (renamed into place or removed), so
// that after a crash only the files still outstanding are looked for. Keep
// it for as long as the temporary file may exist.
class TempNote {
 public:
  bool noted() const { return !name_.empty(); }
  TempNote() = default;
  TempNote(std::uint64_t folder_device, std::uint64_t folder_inode, std::string name);
  TempNote(TempNote&& other) noexcept;
  TempNote& operator=(TempNote&& other) noexcept;
  TempNote(const TempNote&) = delete;
  TempNote& operator=(const TempNote&) = delete;
  ~TempNote();

 private:
  void settle();
  friend void note_temp_identity(const TempNote&, const platform::Directory&, const platform::EntryIdentity&);
  std::uint64_t folder_device_ = 0;
  std::uint64_t folder_inode_ = 0;
  std::string name_;  // empty: nothing noted
};

// Notes, before it is made, the temporary file `name` about to be created in
// `folder`, with the time of the note. A process killed before the file's
// identity reaches the journal leaves a file that is still shown to be its
// own: one born at or after that time (where the file system keeps birth
// times; elsewhere such a file is left alone). When the journal cannot be
// kept (no state folder can be made), nothing is noted and copies go on:
// only the clean-up after a crash is lost.
TempNote note_temp_intent(const platform::Directory& folder, std::string_view name);

// Adds the identity of the file made under a note: written at once where
// the file has no birth time, else with the next note (a kill before then
// leaves the note of intent, which shows the file by its birth time).
void note_temp_identity(const TempNote& note, const platform::Directory& folder,
                        const platform::EntryIdentity& file);

struct LeftoverSweep {
  std::size_t removed = 0;  // leftovers of processes that are gone, removed
  std::size_t waiting = 0;  // noted in folders that cannot be reached now
};

// Removes the temporary files that the journals of processes no longer
// running show they made, where each still stands as the same file in the
// same folder, and then those journals (or keeps the notes still waiting).
LeftoverSweep remove_dead_leftovers();

}  // namespace kova::sync_engine
