// The character data as tables generated from ICU when the program is built
// (tools/unicode_tables). The Windows build answers unicode.h from them; the
// Linux build compiles them too, so a test can hold them against ICU for
// every code point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/unicode.h"

namespace kova::unicode::tables {

// The Grapheme_Cluster_Break classes, numbered as ICU numbers them (the
// table generator writes ICU's numbers).
enum class GraphemeBreak : std::uint8_t {
  Other,
  Control,
  CR,
  Extend,
  L,
  LF,
  LV,
  LVT,
  T,
  V,
  SpacingMark,
  Prepend,
  RegionalIndicator,
  EBase,
  EBaseGaz,
  EModifier,
  GlueAfterZwj,
  Zwj,
};

struct Properties {
  Category category = Category::Unassigned;
  bool alphabetic = false;
  bool white_space = false;
  bool grapheme_extend = false;
  bool cased = false;           // the final-sigma rule's cased letters
  bool case_ignorable = false;  // and what it looks past
  GraphemeBreak grapheme_break = GraphemeBreak::Other;
  bool extended_pictographic = false;
  char32_t lowercase = 0;  // simple lower-case mapping
};

Properties properties(char32_t c);

// The full lower-case mapping of one code point where it is not the simple
// one (U+0130); empty otherwise.
std::string_view special_lowercase(char32_t c);

// The full lower-case mapping of a whole well-formed text, with the
// final-sigma rule, appended to out.
void append_lowercase(std::string_view well_formed_utf8, std::string& out);

// The last boundary between user-perceived characters (extended grapheme
// clusters) at or before byte `at_most` of the text; the text's length when
// it is not longer.
std::size_t last_character_boundary(std::string_view text, std::size_t at_most);

// The Unicode version the tables were made from.
std::string_view version();

}  // namespace kova::unicode::tables
