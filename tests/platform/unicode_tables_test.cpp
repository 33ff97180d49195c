// The tables that the Windows build carries, held against the system's ICU
// for every code point: what they say, and what the full lower-casing makes
// of each code point in the contexts of the final-sigma rule. Also the UTF-8
// decoder that both platforms use, against ICU's reading of every sequence
// of up to three bytes and of four-byte sequences at every boundary.
#include "platform/unicode_tables.h"

#include <gtest/gtest.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unicode.h"

namespace kova::unicode {
namespace {

std::string icu_lower(std::string_view text) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                            status);
  EXPECT_TRUE(U_SUCCESS(status));
  return out;
}

std::string tables_lower(std::string_view text) {
  std::string out;
  tables::append_lowercase(text, out);
  return out;
}

std::string utf8_of(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

TEST(UnicodeTables, AreMadeFromTheSameUnicodeVersionAsIcu) { EXPECT_EQ(tables::version(), data_version()); }

TEST(UnicodeTables, AgreeWithIcuOnEveryCodePoint) {
  int mismatches = 0;
  for (UChar32 c = 0; c <= 0x10FFFF && mismatches < 20; ++c) {
    const auto p = tables::properties(static_cast<char32_t>(c));
    const bool same = static_cast<int>(p.category) == u_charType(c) &&
                      p.alphabetic == static_cast<bool>(u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) &&
                      p.white_space == static_cast<bool>(u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) &&
                      p.grapheme_extend == static_cast<bool>(u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) &&
                      p.cased == static_cast<bool>(u_hasBinaryProperty(c, UCHAR_CASED)) &&
                      p.case_ignorable == static_cast<bool>(u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE)) &&
                      static_cast<int>(p.grapheme_break) == u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) &&
                      p.extended_pictographic ==
                          static_cast<bool>(u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC)) &&
                      static_cast<UChar32>(p.lowercase) == u_tolower(c);
    if (!same) {
      ++mismatches;
      ADD_FAILURE() << "U+" << std::hex << c;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(UnicodeTables, FullLowercaseAgreesWithIcuInEveryFinalSigmaContext) {
  // Each code point X alone, and where it decides whether a capital sigma is
  // final: right before it, between a letter and it, right after it, and
  // between it and a letter.
  const std::string sigma = "\xCE\xA3";
  int mismatches = 0;
  for (char32_t c = 0; c <= 0x10FFFF && mismatches < 20; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string x = utf8_of(c);
    for (const std::string& text : {x, x + sigma, "a" + x + sigma, sigma + x, "A" + sigma + x + "b"}) {
      const std::string expected = icu_lower(text);
      if (tables_lower(text) != expected) {
        ++mismatches;
        ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << " in " << testing::PrintToString(text);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Every boundary ICU's character iterator gives in the text.
std::vector<std::size_t> icu_boundaries(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
  UBreakIterator* characters = ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status);
  ubrk_setUText(characters, utext, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  std::vector<std::size_t> out;
  for (std::int32_t at = ubrk_first(characters); at != UBRK_DONE; at = ubrk_next(characters)) {
    out.push_back(static_cast<std::size_t>(at));
  }
  ubrk_close(characters);
  utext_close(utext);
  return out;
}

std::vector<std::size_t> table_boundaries(const std::string& text) {
  std::vector<std::size_t> out{0};
  for (std::size_t at = 1; at <= text.size(); ++at) {
    if (tables::last_character_boundary(text, at) == at) out.push_back(at);
  }
  return out;
}

TEST(UnicodeTables, CharacterBoundariesAgreeWithIcu) {
  // A few code points of every grapheme break class, with and without the
  // pictographic property, strung together at random: every pair and most
  // triples of classes meet many times.
  std::map<std::pair<int, bool>, std::vector<char32_t>> by_class;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    auto& members = by_class[{u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK),
                              static_cast<bool>(u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC))}];
    if (members.size() < 4 || c % 97 == 0) members.push_back(static_cast<char32_t>(c));
  }
  std::vector<char32_t> pool;
  for (const auto& [key, members] : by_class) {
    for (std::size_t i = 0; i < members.size() && i < 8; ++i) pool.push_back(members[i * members.size() / 8]);
  }
  pool.push_back(0x200D);  // ZWJ and CR LF, the rules' special guests, more often
  pool.push_back('\r');
  pool.push_back('\n');
  std::mt19937 random(20261214);
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  std::uniform_int_distribution<int> length(1, 7);
  int mismatches = 0;
  for (int round = 0; round < 60000 && mismatches < 20; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) append_utf8(text, pool[pick(random)]);
    if (table_boundaries(text) != icu_boundaries(text)) {
      ++mismatches;
      ADD_FAILURE() << testing::PrintToString(text);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// ICU's reading of the sequence at the start of the bytes: the code point or
// a negative value, and how many bytes it took.
std::pair<std::int32_t, std::size_t> icu_decode(const unsigned char* bytes, int32_t length) {
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(bytes, i, length, c);
  return {c < 0 ? kIllFormed : c, static_cast<std::size_t>(i)};
}

std::pair<std::int32_t, std::size_t> own_decode(const unsigned char* bytes, std::size_t length) {
  std::size_t i = 0;
  const std::int32_t c = decode_utf8(std::string_view(reinterpret_cast<const char*>(bytes), length), i);
  return {c, i};
}

TEST(Utf8Decoder, ReadsEverySequenceAsIcuDoes) {
  unsigned char bytes[4];
  int mismatches = 0;
  auto check = [&](std::size_t length) {
    if (own_decode(bytes, length) != icu_decode(bytes, static_cast<int32_t>(length)) && ++mismatches <= 20) {
      ADD_FAILURE() << testing::PrintToString(std::string(reinterpret_cast<char*>(bytes), length));
    }
  };
  for (unsigned a = 0; a < 256; ++a) {
    bytes[0] = static_cast<unsigned char>(a);
    check(1);
    for (unsigned b = 0; b < 256; ++b) {
      bytes[1] = static_cast<unsigned char>(b);
      check(2);
      for (unsigned c = 0; c < 256; ++c) {
        bytes[2] = static_cast<unsigned char>(c);
        check(3);
        if (a < 0xF0 || a > 0xF4) continue;
        // The fourth byte only matters as a continuation byte or not.
        for (const unsigned d : {0x00U, 0x7FU, 0x80U, 0x8FU, 0x90U, 0x9FU, 0xA0U, 0xBFU, 0xC0U, 0xFFU}) {
          bytes[3] = static_cast<unsigned char>(d);
          check(4);
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace kova::unicode
