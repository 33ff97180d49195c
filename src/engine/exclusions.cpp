#include "engine/exclusions.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/reserved_names.h"
#include "engine/text_case.h"
#include "engine/white_space.h"
#include "platform/paths.h"
#include "platform/unicode.h"

namespace kova::sync_engine {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One code point at byte offset `i`, which moves past it. Ill-formed input
// reads as U+FFFD per maximal subpart, the same reading as platform::lossy_utf8.
inline char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x80) {
    ++i;
    return byte;
  }
  const std::int32_t c = unicode::decode_utf8(text, i);
  return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(next_code_point(text, i));
  return out;
}

// The matching loop itself: the pattern as code points, the text as UTF-8
// decoded on the way. Only the last star is remembered; because the literal
// test comes first, a '*' in the text is matched by a '*' in the pattern as
// an ordinary character.
bool glob_code_points(std::u32string_view pattern, std::string_view text) {
  constexpr std::size_t kNoStar = static_cast<std::size_t>(-1);
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t mark = 0;
  std::size_t star = kNoStar;
  while (t < text.size()) {
    std::size_t after = t;
    const char32_t c = next_code_point(text, after);
    if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == c)) {
      ++p;
      t = after;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      star = p;
      mark = t;
      ++p;
    } else if (star != kNoStar) {
      p = star + 1;
      next_code_point(text, mark);
      t = mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

// '\' becomes '/', then the full lower-case mapping; the result is always
// well-formed UTF-8. Neither slash is cased, case-ignorable or the lower case
// of anything, so replacing after lower-casing gives the same text and spares
// a copy.
void normalize_into(std::string_view text, std::string& out) {
  if (text::is_ascii(text)) {
    out.resize(text.size());
    char* o = out.data();
    for (const char c : text) {
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
      *o++ = lower == '\\' ? '/' : lower;
    }
    return;
  }
  text::lowercase_full_into(text, out);
  std::replace(out.begin(), out.end(), '\\', '/');
}

std::string normalize(std::string_view text) {
  std::string out;
  normalize_into(text, out);
  return out;
}

std::string normalize_pattern(std::string_view pattern) { return normalize(text::trim_white_space(pattern)); }

std::string_view name_of(std::string_view text) {
  const std::size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

std::string_view strip(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

std::string_view stem_of(std::string_view pattern) { return strip(pattern, '*'); }

std::string_view bare_stem_of(std::string_view pattern) { return strip(stem_of(pattern), '/'); }

// An unticked folder directly below the root ("/data") is a path, as a
// drive-letter path ("C:/Data") is: its name alone must not exclude every
// folder of that name elsewhere. Only where '/' begins an absolute path.
bool is_rooted_path(std::string_view pattern) {
  return platform::native_separator() == '/' && pattern.size() > 1 && pattern.front() == '/' &&
         pattern.back() != '/' && pattern.find_first_of("*?") == std::string_view::npos;
}

// The text that step 6 compares path pieces with; empty when the step does not apply.
std::string_view piece_stem_of(std::string_view pattern) {
  return is_rooted_path(pattern) ? std::string_view() : bare_stem_of(pattern);
}

// A pattern that names a place from the top of the file system ("/data/*.log",
// "C:/Data", an unticked folder): the only kind that is matched against the
// full path of an entry. Every other pattern judges what lies below the
// chosen root only, so the names of the folders above the root the user
// picked never exclude anything.
bool is_absolute_pattern(std::string_view pattern) {
  if (!pattern.empty() && pattern.front() == '/') return true;
  return pattern.size() >= 2 && pattern[1] == ':' && (pattern.size() == 2 || pattern[2] == '/');
}

bool equals_or_contains_as_folder(std::string_view text, std::string_view stem) {
  return text == stem || (text.size() > stem.size() && text.starts_with(stem) && text[stem.size()] == '/');
}

// The final component of a path as platform::final_component finds it (a
// drive or share prefix is never part of it: "C:name" has the name "name"),
// as a view into the path so that the hot path does not allocate. Only a name
// that is not well-formed UTF-8 is copied, into `spare`, in the lossy form
// the platform gives it (one U+FFFD for an unpaired surrogate on Windows).
std::string_view final_component_view(std::string_view path, std::string& spare) {
  const std::string_view name = platform::final_name(path);
  if (text::is_ascii(name) || platform::is_valid_utf8(name)) return name;
  spare = platform::lossy_utf8(name);
  return spare;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  const std::u32string compiled = code_points(pattern);
  return glob_code_points(compiled, text);
}

bool matches_wildcard(std::string_view pattern, std::string_view text) {
  const std::string normalized_text = normalize(text);
  const std::string normalized_pattern = normalize_pattern(pattern);
  const std::string_view t = normalized_text;
  const std::string_view p = normalized_pattern;
  const std::string_view name = name_of(t);

  if (p.empty()) return false;
  if (p == t || p == name) return true;
  if (p.ends_with("/*")) {
    const std::string_view prefix = p.substr(0, p.size() - 2);
    if (t.starts_with(prefix)) return true;
    std::string folder;
    folder.reserve(prefix.size() + 2);
    folder.push_back('/');
    folder.append(prefix);
    folder.push_back('/');
    if (t.find(folder) != std::string_view::npos) return true;
  }
  if (glob_match(p, name) || glob_match(p, t)) return true;
  const std::string_view bare = piece_stem_of(p);
  if (!bare.empty()) {
    std::size_t start = 0;
    while (true) {
      const std::size_t slash = t.find('/', start);
      const std::string_view piece =
          t.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      if (piece == bare || glob_match(p, piece)) return true;
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }
  return false;
}

namespace {

// An absolute pattern against a full path, as a path: the whole path, a
// folder prefix for "{path}/*", or the wildcards over the whole text; never
// by the names inside the path.
bool matches_as_full_path(std::string_view p, std::string_view full) {
  if (p == full) return true;
  if (p.ends_with("/*") && full.starts_with(p.substr(0, p.size() - 2))) return true;
  return glob_match(p, full);
}

}  // namespace

// Kept in the plain form of the rules, preparing everything on each call: it is
// the yardstick that ExclusionList is tested against, and callers that test
// one entry need nothing more.
bool is_entry_excluded(std::string_view path, std::string_view relative,
                       const std::vector<std::string>& exclusions) {
  if (exclusions.empty()) return false;
  const std::string full = normalize(path);
  const std::string rel = normalize(relative);
  const std::string name = normalize(platform::final_component(path));

  for (const std::string& raw : exclusions) {
    const std::string pattern = normalize_pattern(raw);
    if (pattern.empty()) continue;
    const bool absolute = is_absolute_pattern(pattern);
    const std::string_view stem = stem_of(pattern);
    if (!stem.empty()) {
      if (absolute && equals_or_contains_as_folder(full, stem)) return true;
      if (!rel.empty() && equals_or_contains_as_folder(rel, stem)) return true;
    }
    if (matches_wildcard(pattern, name)) return true;
    if (!rel.empty() && matches_wildcard(pattern, rel)) return true;
    if (absolute && matches_as_full_path(pattern, full)) return true;
  }
  return false;
}

bool is_internal_reserved(std::string_view relative) {
  if (versions_folder_of(relative)) return true;
  const std::string_view name = platform::final_name(relative);
  if (is_temp_copy_name(name) || same_name(relative, kDefaultReportName)) return true;
  std::size_t first_end = 0;
  while (first_end < relative.size() && !platform::is_separator(relative[first_end])) ++first_end;
  return is_system_folder_name(relative.substr(0, first_end));
}

// ---------------------------------------------------------------------------
// ExclusionList: the same rules with everything that depends only on the
// pattern list worked out once. Per entry it normalises the three texts into
// per-thread buffers and first asks a cheap question of each pattern: can it
// match at all? Every rule that can exclude an entry needs each literal run of
// the pattern (the characters between wildcards, with '/' trimmed off its
// ends) to occur in the path, the relative text or the name. The byte pairs
// present in those texts are hashed into a bit set, and a pattern whose runs
// need a pair that is absent is passed over; runs of a single byte are looked
// for directly. Only the patterns that survive are tested by the full rules.
// ---------------------------------------------------------------------------

namespace {

constexpr std::size_t kPairWords = 8;
using PairSet = std::array<std::uint64_t, kPairWords>;

inline void add_pairs(std::string_view text, PairSet& s) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 1; i < text.size(); ++i) {
    const std::size_t bit = (static_cast<std::size_t>(b[i - 1]) * 31U + b[i]) & (kPairWords * 64 - 1);
    s[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
}

inline bool covers(const PairSet& have, const PairSet& need) {
  std::uint64_t missing = 0;
  for (std::size_t i = 0; i < kPairWords; ++i) missing |= need[i] & ~have[i];
  return missing == 0;
}

struct CompiledPattern {
  std::string text;           // trimmed and normalised
  std::u32string glob;        // the same as code points
  std::string stem;           // '*' stripped from both ends
  std::string bare;           // stem with '/' stripped from both ends
  bool folder_rule = false;   // ends with "/*"
  std::string folder_prefix;  // text before the final "/*"
  std::string folder_infix;   // "/" + prefix + "/"
  bool literal = false;       // no '*' and no '?': glob is plain equality
  bool absolute = false;      // also matched against the full path
  PairSet need_pairs{};       // byte pairs every match requires
  std::string need_bytes;     // runs of one byte every match requires
};

CompiledPattern compile(std::string normalized) {
  CompiledPattern c;
  c.text = std::move(normalized);
  c.glob = code_points(c.text);
  c.stem = std::string(stem_of(c.text));
  c.bare = std::string(piece_stem_of(c.text));
  c.folder_rule = c.text.ends_with("/*");
  if (c.folder_rule) {
    c.folder_prefix = c.text.substr(0, c.text.size() - 2);
    c.folder_infix.reserve(c.folder_prefix.size() + 2);
    c.folder_infix.push_back('/');
    c.folder_infix.append(c.folder_prefix);
    c.folder_infix.push_back('/');
  }
  c.literal = c.text.find_first_of("*?") == std::string::npos;
  c.absolute = is_absolute_pattern(c.text);
  std::size_t start = 0;
  const std::string_view t = c.text;
  while (start <= t.size()) {
    const std::size_t wildcard = t.find_first_of("*?", start);
    const std::size_t end = wildcard == std::string_view::npos ? t.size() : wildcard;
    const std::string_view run = strip(t.substr(start, end - start), '/');
    if (run.size() == 1) {
      if (c.need_bytes.find(run[0]) == std::string::npos) c.need_bytes.push_back(run[0]);
    } else {
      add_pairs(run, c.need_pairs);
    }
    if (wildcard == std::string_view::npos) break;
    start = wildcard + 1;
  }
  return c;
}

// One piece of a text (between '/') against the pattern, as step 6 of the
// wildcard rules asks.
inline bool piece_matches(const CompiledPattern& c, std::string_view piece) {
  if (piece == c.bare) return true;
  if (c.literal) return piece == c.text;
  return glob_code_points(c.glob, piece);
}

// matches_wildcard for a text that is already normalised (normalising is
// idempotent, so this gives the same answer as the public function).
bool matches_normalized(const CompiledPattern& c, std::string_view t) {
  const std::string_view p = c.text;
  const std::string_view name = name_of(t);
  if (p == t || p == name) return true;
  if (c.folder_rule) {
    if (t.starts_with(c.folder_prefix)) return true;
    if (t.find(c.folder_infix) != std::string_view::npos) return true;
  }
  // Without wildcards the glob is plain equality, which the first test did.
  if (!c.literal && (glob_code_points(c.glob, name) || glob_code_points(c.glob, t))) return true;
  if (!c.bare.empty()) {
    std::size_t start = 0;
    while (true) {
      const std::size_t slash = t.find('/', start);
      const std::string_view piece =
          t.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      if (piece_matches(c, piece)) return true;
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }
  return false;
}

// matches_as_full_path for a compiled pattern and a normalised path.
bool matches_full_normalized(const CompiledPattern& c, std::string_view full) {
  if (c.text == full) return true;
  if (c.folder_rule && full.starts_with(c.folder_prefix)) return true;
  return !c.literal && glob_code_points(c.glob, full);
}

struct EntryBuffers {
  std::string full;
  std::string rel;
  std::string name;
  std::string lossy_name;
};

EntryBuffers& entry_buffers() {
  thread_local EntryBuffers buffers;
  return buffers;
}

}  // namespace

// The patterns in two lists: those that judge only what lies below the root,
// and the absolute ones, also matched against the full path. Which pattern
// excludes first never changes the result, so each list is tested on its own.
struct ExclusionList::Compiled {
  std::vector<CompiledPattern> relative;
  std::vector<CompiledPattern> absolute;
};

ExclusionList::ExclusionList(const std::vector<std::string>& exclusions)
    : compiled_(std::make_unique<Compiled>()) {
  for (const std::string& raw : exclusions) {
    std::string normalized = normalize_pattern(raw);
    // An empty pattern is skipped by every rule, so it is never kept.
    if (normalized.empty()) continue;
    CompiledPattern pattern = compile(std::move(normalized));
    (pattern.absolute ? compiled_->absolute : compiled_->relative).push_back(std::move(pattern));
  }
}

ExclusionList::~ExclusionList() = default;
ExclusionList::ExclusionList(ExclusionList&&) noexcept = default;
ExclusionList& ExclusionList::operator=(ExclusionList&&) noexcept = default;

bool ExclusionList::empty() const {
  return !compiled_ || (compiled_->relative.empty() && compiled_->absolute.empty());
}

bool ExclusionList::excludes(std::string_view path, std::string_view relative) const {
  if (empty()) return false;
  EntryBuffers& b = entry_buffers();
  normalize_into(path, b.full);
  normalize_into(relative, b.rel);
  normalize_into(final_component_view(path, b.lossy_name), b.name);
  const std::string_view full = b.full;
  const std::string_view rel = b.rel;
  const std::string_view name = b.name;

  // What the texts below the root hold (the name usually ends the relative
  // text), and for absolute patterns what the whole path holds. The relative
  // text usually ends the path, so the path adds only its part above the
  // root and the pair that joins the two.
  PairSet below{};
  add_pairs(rel, below);
  const bool name_in_rel = !rel.empty() && rel.ends_with(name);
  if (!name_in_rel) add_pairs(name, below);
  const auto below_holds = [&](char byte) {
    return rel.find(byte) != std::string_view::npos || (!name_in_rel && name.find(byte) != std::string_view::npos);
  };
  for (const CompiledPattern& c : compiled_->relative) {
    if (!covers(below, c.need_pairs)) continue;
    if (!std::all_of(c.need_bytes.begin(), c.need_bytes.end(), below_holds)) continue;
    if (!c.stem.empty() && !rel.empty() && equals_or_contains_as_folder(rel, c.stem)) return true;
    if (matches_normalized(c, name)) return true;
    if (!rel.empty() && matches_normalized(c, rel)) return true;
  }
  if (compiled_->absolute.empty()) return false;

  // The full path holds the name (its final component) and, usually, the
  // relative text as its end.
  PairSet whole = below;
  const bool rel_in_full = !rel.empty() && full.ends_with(rel);
  add_pairs(rel_in_full ? full.substr(0, full.size() - rel.size() + 1) : full, whole);
  const auto whole_holds = [&](char byte) {
    return full.find(byte) != std::string_view::npos || (!rel_in_full && below_holds(byte));
  };
  for (const CompiledPattern& c : compiled_->absolute) {
    if (!covers(whole, c.need_pairs)) continue;
    if (!std::all_of(c.need_bytes.begin(), c.need_bytes.end(), whole_holds)) continue;
    if (!c.stem.empty()) {
      if (equals_or_contains_as_folder(full, c.stem)) return true;
      if (!rel.empty() && equals_or_contains_as_folder(rel, c.stem)) return true;
    }
    if (matches_normalized(c, name)) return true;
    if (!rel.empty() && matches_normalized(c, rel)) return true;
    if (matches_full_normalized(c, full)) return true;
  }
  return false;
}

}  // namespace kova::sync_engine
