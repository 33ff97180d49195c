// The character data from the tables built into the program: Windows offers
// no ICU that a program may rely on.
#include "platform/unicode.h"

#include "platform/unicode_tables.h"

namespace kova::unicode {

Category general_category(char32_t c) { return tables::properties(c).category; }

bool is_alphabetic(char32_t c) { return tables::properties(c).alphabetic; }

bool is_white_space(char32_t c) { return tables::properties(c).white_space; }

bool is_grapheme_extend(char32_t c) { return tables::properties(c).grapheme_extend; }

char32_t simple_lowercase(char32_t c) { return tables::properties(c).lowercase; }

void append_lowercase(std::string_view well_formed_utf8, std::string& out) {
  tables::append_lowercase(well_formed_utf8, out);
}

std::size_t last_character_boundary(std::string_view well_formed_utf8, std::size_t at_most) {
  return tables::last_character_boundary(well_formed_utf8, at_most);
}

std::string data_version() { return std::string(tables::version()); }

}  // namespace kova::unicode
