// Unicode text handling behind one interface: reading and writing UTF-8, and
// the character data that the text rules use (general category, Alphabetic,
// White_Space, Grapheme_Extend, lower-case mapping, character boundaries). Linux asks the system's
// ICU; the Windows build carries tables made from the build machine's ICU
// while it is built, so both give the same answers for one build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kova::unicode {

// What decode_utf8 returns for an ill-formed sequence.
inline constexpr std::int32_t kIllFormed = -1;

// Reads the code point that starts at byte `i` of the text and moves `i` past
// it. An ill-formed sequence gives kIllFormed and moves past its maximal
// subpart (the longest start of a well-formed sequence, at least one byte), so
// each subpart counts as one replacement character, as the Unicode standard
// recommends. `i` must be inside the text.
inline std::int32_t decode_utf8(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int trail = 0;
  std::int32_t c = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return kIllFormed;
  }
  for (; trail > 0; --trail) {
    if (i >= text.size()) return kIllFormed;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < low || byte > high) return kIllFormed;
    c = (c << 6) | (byte & 0x3F);
    ++i;
    low = 0x80;
    high = 0xBF;
  }
  return c;
}

// Writes a code point (not a surrogate, at most U+10FFFF) as UTF-8 at `out`
// and returns the end of what was written (1 to 4 bytes).
inline char* encode_utf8(char32_t c, char* out) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

inline void append_utf8(std::string& out, char32_t c) {
  char buffer[4];
  out.append(buffer, encode_utf8(c, buffer));
}

// The general categories, numbered as the Unicode data files order them (the
// numbering ICU uses too).
enum class Category : std::uint8_t {
  Unassigned,  // Cn
  UppercaseLetter,
  LowercaseLetter,
  TitlecaseLetter,
  ModifierLetter,
  OtherLetter,
  NonspacingMark,
  EnclosingMark,
  SpacingMark,
  DecimalNumber,  // Nd
  LetterNumber,   // Nl
  OtherNumber,    // No
  SpaceSeparator,
  LineSeparator,
  ParagraphSeparator,
  Control,
  Format,
  PrivateUse,
  Surrogate,
  DashPunctuation,
  OpenPunctuation,
  ClosePunctuation,
  ConnectorPunctuation,
  OtherPunctuation,
  MathSymbol,
  CurrencySymbol,
  ModifierSymbol,
  OtherSymbol,
  InitialPunctuation,
  FinalPunctuation,
};

// Character data of one code point; a value above U+10FFFF is unassigned and
// has no property.
Category general_category(char32_t c);
bool is_alphabetic(char32_t c);
bool is_white_space(char32_t c);
bool is_grapheme_extend(char32_t c);

// The simple (one code point to one) default lower-case mapping.
char32_t simple_lowercase(char32_t c);

// Appends the full default lower-case mapping of well-formed UTF-8 text in the
// root locale (no language's own rules): U+0130 becomes "i" and U+0307, and a
// capital sigma at the end of a word becomes the final form U+03C2.
void append_lowercase(std::string_view well_formed_utf8, std::string& out);

// Appends well-formed UTF-8 text in Normalization Form C (canonical
// composition): "e" followed by U+0301 becomes U+00E9. Two names that differ
// only in normalisation (one written by a system that decomposes, one that
// composes) read alike and give the same form.
void append_nfc(std::string_view well_formed_utf8, std::string& out);

// The last boundary between user-perceived characters (extended grapheme
// clusters: a letter with its accents, an emoji sequence, a flag) at or
// before byte `at_most` of well-formed UTF-8 text, so that a text cut there
// splits no character; the text's length when it is not longer.
std::size_t last_character_boundary(std::string_view well_formed_utf8, std::size_t at_most);

// The version of the Unicode data in use, such as "15.0".
std::string data_version();

}  // namespace kova::unicode
