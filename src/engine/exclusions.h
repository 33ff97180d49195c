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
// Patterns judge the entry by its name and its relative text, that is by
// what lies below the root it was found under; only a pattern that is itself
// an absolute path (an unticked folder, "/data/*.log") is also matched
// against the full path, and then as a path, never by the names of the
// folders above the root.
bool is_entry_excluded(std::string_view path, std::string_view relative,
                       const std::vector<std::string>& exclusions);

// The relative path of a destination entry is one of the system's own places:
// a _KovaVersions folder on the way, a temporary copy's name
// (".kova_tmp_{pid}_{n}"), the default report at the top, or one of the
// system's two folders at the top. Exact names, never parts of names.
bool is_internal_reserved(std::string_view relative);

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
