#include "platform/unicode_tables.h"

#include <array>
#include <cstddef>

namespace kova::unicode::tables {
namespace {

struct Record {
  std::uint16_t properties;  // category in the low five bits, then the flags
  std::int32_t lower_delta;  // simple lower-case mapping minus the code point
};

struct SpecialLowercase {
  char32_t code_point;
  const char* mapped;  // UTF-8
};

// Flag bits of Record::properties, as tools/unicode_tables writes them.
constexpr unsigned kCategoryMask = 0x1F;
constexpr unsigned kAlphabetic = 1U << 5;
constexpr unsigned kWhiteSpace = 1U << 6;
constexpr unsigned kGraphemeExtend = 1U << 7;
constexpr unsigned kCased = 1U << 8;
constexpr unsigned kCaseIgnorable = 1U << 9;
constexpr int kGraphemeBreakShift = 10;
constexpr unsigned kGraphemeBreakMask = 0x1F;
constexpr unsigned kExtendedPictographic = 1U << 15;

#include "unicode_table_data.inc"

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;

// c must be at most U+10FFFF.
const Record& record_of(char32_t c) {
  const std::uint16_t block = kBlockIndex[c >> kBlockShift];
  const std::size_t offset = (std::size_t{block} << kBlockShift) + (c & ((1U << kBlockShift) - 1));
  return kRecords[kBlocks[offset]];
}

// The code point that ends before byte `end` of well-formed text.
char32_t code_point_before(std::string_view text, std::size_t& end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t i = start;
  const std::int32_t c = decode_utf8(text, i);
  end = start;
  return static_cast<char32_t>(c);
}

// The context test of the final-sigma rule, in one direction: the nearest
// code point that is not case-ignorable is a cased letter. A character that
// is both (a modifier letter such as U+02B0) is looked past, as ICU does.
bool cased_neighbour(unsigned flags, bool& decided) {
  decided = (flags & kCaseIgnorable) == 0;
  return decided && (flags & kCased) != 0;
}

bool cased_before(std::string_view text, std::size_t position) {
  while (position > 0) {
    bool decided = false;
    const bool cased = cased_neighbour(record_of(code_point_before(text, position)).properties, decided);
    if (decided) return cased;
  }
  return false;
}

bool cased_after(std::string_view text, std::size_t position) {
  while (position < text.size()) {
    bool decided = false;
    const bool cased =
        cased_neighbour(record_of(static_cast<char32_t>(decode_utf8(text, position))).properties, decided);
    if (decided) return cased;
  }
  return false;
}

}  // namespace

Properties properties(char32_t c) {
  Properties p;
  if (c > 0x10FFFF) {
    p.lowercase = c;
    return p;
  }
  const Record& r = record_of(c);
  p.category = static_cast<Category>(r.properties & kCategoryMask);
  p.alphabetic = (r.properties & kAlphabetic) != 0;
  p.white_space = (r.properties & kWhiteSpace) != 0;
  p.grapheme_extend = (r.properties & kGraphemeExtend) != 0;
  p.cased = (r.properties & kCased) != 0;
  p.case_ignorable = (r.properties & kCaseIgnorable) != 0;
  p.grapheme_break = static_cast<GraphemeBreak>((r.properties >> kGraphemeBreakShift) & kGraphemeBreakMask);
  p.extended_pictographic = (r.properties & kExtendedPictographic) != 0;
  p.lowercase = static_cast<char32_t>(static_cast<std::int32_t>(c) + r.lower_delta);
  return p;
}

std::string_view special_lowercase(char32_t c) {
  for (const SpecialLowercase& special : kSpecialLowercase) {
    if (special.code_point == c) return special.mapped;
  }
  return {};
}

void append_lowercase(std::string_view well_formed_utf8, std::string& out) {
  const std::string_view text = well_formed_utf8;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const auto c = static_cast<char32_t>(decode_utf8(text, i));
    if (c == kCapitalSigma) {
      // Final when a cased letter comes before it and none after it, each
      // looked for past case-ignorable characters.
      append_utf8(out, cased_before(text, start) && !cased_after(text, i) ? kFinalSigma : properties(c).lowercase);
      continue;
    }
    if (const std::string_view special = special_lowercase(c); !special.empty()) {
      out.append(special);
      continue;
    }
    append_utf8(out, c < 0x80 ? ((c >= 'A' && c <= 'Z') ? c + 0x20 : c) : properties(c).lowercase);
  }
}

namespace {

// What the rules for extended grapheme clusters need to know of the text
// before a possible boundary.
struct BreakContext {
  GraphemeBreak previous = GraphemeBreak::Control;  // the start of text breaks like a control
  int regional_indicators = 0;   // how many regional indicators end the text so far
  bool in_pictographic = false;  // the text so far ends in Extended_Pictographic Extend*
  bool zwj_after_pictographic = false;  // ... Extended_Pictographic Extend* ZWJ
};

bool breaks_before(const BreakContext& before, const Properties& next) {
  using enum GraphemeBreak;
  const GraphemeBreak a = before.previous;
  const GraphemeBreak b = next.grapheme_break;
  if (a == CR && b == LF) return false;
  if (a == Control || a == CR || a == LF) return true;
  if (b == Control || b == CR || b == LF) return true;
  if (a == L && (b == L || b == V || b == LV || b == LVT)) return false;
  if ((a == LV || a == V) && (b == V || b == T)) return false;
  if ((a == LVT || a == T) && b == T) return false;
  if (b == Extend || b == Zwj || b == SpacingMark) return false;
  if (a == Prepend) return false;
  if (before.zwj_after_pictographic && next.extended_pictographic) return false;
  if (a == RegionalIndicator && b == RegionalIndicator) return before.regional_indicators % 2 == 0;
  return true;
}

void step(BreakContext& context, const Properties& next) {
  using enum GraphemeBreak;
  const GraphemeBreak b = next.grapheme_break;
  context.zwj_after_pictographic = b == Zwj && context.in_pictographic;
  context.in_pictographic = next.extended_pictographic || (b == Extend && context.in_pictographic);
  context.regional_indicators = b == RegionalIndicator ? context.regional_indicators + 1 : 0;
  context.previous = b;
}

}  // namespace

std::size_t last_character_boundary(std::string_view text, std::size_t at_most) {
  if (text.size() <= at_most) return text.size();
  BreakContext context;
  std::size_t cut = 0;
  std::size_t i = 0;
  while (i <= at_most) {
    const std::size_t start = i;
    const std::int32_t c = decode_utf8(text, i);
    // An ill-formed byte reads as the replacement character, an Other.
    const Properties next = properties(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
    if (start > 0 && breaks_before(context, next)) cut = start;
    step(context, next);
  }
  return cut;
}

std::string_view version() { return kUnicodeVersion; }

}  // namespace kova::unicode::tables
