// The character data as tables generated from ICU when the program is built
// (tools/unicode_tables). The Windows build answers unicode.h from them; the
// Linux build compiles them too, so a test can hold them against ICU for
// every code point.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/unicode.h"

namespace kova::unicode::tables {

struct Properties {
  Category category = Category::Unassigned;
  bool alphabetic = false;
  bool white_space = false;
  bool grapheme_extend = false;
  bool cased = false;           // the final-sigma rule's cased letters
  bool case_ignorable = false;  // and what it looks past
  char32_t lowercase = 0;       // simple lower-case mapping
};

Properties properties(char32_t c);

// The full lower-case mapping of one code point where it is not the simple
// one (U+0130); empty otherwise.
std::string_view special_lowercase(char32_t c);

// The full lower-case mapping of a whole well-formed text, with the
// final-sigma rule, appended to out.
void append_lowercase(std::string_view well_formed_utf8, std::string& out);

// The Unicode version the tables were made from.
std::string_view version();

}  // namespace kova::unicode::tables
