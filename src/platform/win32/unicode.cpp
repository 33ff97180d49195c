// The character data from the tables built into the program: Windows offers
// no ICU that a program may rely on.
#include "platform/unicode.h"

#include "platform/unicode_tables.h"

namespace kova::unicode {

Category general_category(char32_t c) { return tables::properties(c).category; }

bool is_alphabetic(char32_t c) { return tables::properties(c).alphabetic; }

bool is_white_space(char32_t c) { return tables::properties(c).white_space; }

bool is_grapheme_extend(char32_t c) { return tables::properties(c).grapheme_extend; }

std::size_t character_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  // The tables hold no grapheme-break classes: a character here is a code
  // point with the marks, spacing marks and joiners that follow it, which
  // keeps letters with their accents and vowel signs and joined emoji whole.
  constexpr char32_t kJoiner = 0x200D;
  std::size_t cut = 0;
  std::size_t i = 0;
  char32_t previous = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const std::int32_t decoded = decode_utf8(text, i);
    const char32_t c = decoded < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(decoded);
    const bool continues = start > 0 && (is_grapheme_extend(c) || c == kJoiner || previous == kJoiner ||
                                         general_category(c) == Category::SpacingMark);
    if (start > limit) break;
    if (!continues) cut = start;
    previous = c;
  }
  if (i <= limit) cut = i;
  return cut;
}

char32_t simple_lowercase(char32_t c) { return tables::properties(c).lowercase; }

void append_lowercase(std::string_view well_formed_utf8, std::string& out) {
  tables::append_lowercase(well_formed_utf8, out);
}

std::string data_version() { return std::string(tables::version()); }

}  // namespace kova::unicode
