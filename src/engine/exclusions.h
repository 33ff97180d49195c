// Exclusion rules: which entries a plan or a size walk leaves out, and which
// destination names belong to the system itself. The pattern list mixes
// wildcard patterns and unticked absolute paths; matching ignores letter case
// and the kind of slash.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kova::sync_engine {

// '*' any run of characters (including '/'), '?' exactly one character; over
// Unicode characters, case-sensitive, whole text.
bool glob_match(std::string_view pattern, std::string_view text);

// One pattern against one text by every rule of the matching language.
bool matches_wildcard(std::string_view pattern, std::string_view text);

// Any pattern of the list excludes the entry (path, relative text may be empty).
bool is_entry_excluded(std::string_view path, std::string_view relative,
                       const std::vector<std::string>& exclusions);

// The relative path holds one of the system's own names (_KovaVersions,
// .kova_tmp_, the default report, the recycle bin, system volume information).
bool is_internal_reserved(std::string_view relative);

// The relative path holds a name the engine itself writes into a target
// folder: a _KovaVersions folder or a .kova_tmp_ file. Two-way sync writes into
// the source as well, so there these names are not source entries either.
bool is_engine_working_path(std::string_view relative);

// A pattern list normalised once, for callers that test many entries against
// the same list (the planners, the size walks). Gives exactly the answers of
// is_entry_excluded for the same list.
class ExclusionList {
 public:
  explicit ExclusionList(const std::vector<std::string>& exclusions);
  ~ExclusionList();
  ExclusionList(ExclusionList&&) noexcept;
  ExclusionList& operator=(ExclusionList&&) noexcept;
  ExclusionList(const ExclusionList&) = delete;
  ExclusionList& operator=(const ExclusionList&) = delete;

  bool empty() const;
  bool excludes(std::string_view path, std::string_view relative) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace kova::sync_engine
