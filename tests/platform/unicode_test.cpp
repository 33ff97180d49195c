// The text rules' Unicode layer as callers see it, on every platform: the
// same expectations hold for ICU on Linux and for the built-in tables on
// Windows.
#include "platform/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kova::unicode {
namespace {

// Each decoded step: the code point (or kIllFormed) and the bytes it took.
struct Step {
  std::int32_t value;
  std::size_t length;
  bool operator==(const Step&) const = default;
};

std::vector<Step> decode_all(std::string_view text) {
  std::vector<Step> steps;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const std::int32_t c = decode_utf8(text, i);
    steps.push_back({c, i - start});
  }
  return steps;
}

TEST(Utf8Decoding, EachIllFormedSubpartIsOneStep) {
  constexpr std::int32_t bad = kIllFormed;
  const struct {
    std::string_view bytes;
    std::vector<Step> steps;
  } cases[] = {
      {"a", {{'a', 1}}},
      {"\xC3\xA9", {{0xE9, 2}}},
      {"\xE2\x82\xAC", {{0x20AC, 3}}},
      {"\xF0\x9F\x98\x80", {{0x1F600, 4}}},
      {"\xF4\x8F\xBF\xBF", {{0x10FFFF, 4}}},
      {"\xC0\xAF", {{bad, 1}, {bad, 1}}},                      // overlong lead: never valid
      {"\xE0\x80\x80", {{bad, 1}, {bad, 1}, {bad, 1}}},        // overlong three-byte form
      {"\xED\xA0\x80", {{bad, 1}, {bad, 1}, {bad, 1}}},        // an encoded surrogate
      {"\xF4\x90\x80\x80", {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},  // above U+10FFFF
      {"\xE2\x82", {{bad, 2}}},                                // cut off: one subpart
      {"\xF0\x9F\x98" "a", {{bad, 3}, {'a', 1}}},
      {"\xE2\x82\xC3\xA9", {{bad, 2}, {0xE9, 2}}},
      {"\x80\xBF", {{bad, 1}, {bad, 1}}},
      {"\xFF", {{bad, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_all(c.bytes), c.steps) << testing::PrintToString(c.bytes);
}

TEST(Utf8Encoding, RoundTripsAtEveryLengthBoundary) {
  for (const char32_t c : {0x0U, 0x7FU, 0x80U, 0x7FFU, 0x800U, 0xD7FFU, 0xE000U, 0xFFFFU, 0x10000U, 0x10FFFFU}) {
    std::string text;
    append_utf8(text, c);
    std::size_t i = 0;
    EXPECT_EQ(decode_utf8(text, i), static_cast<std::int32_t>(c));
    EXPECT_EQ(i, text.size());
  }
}

std::string lower(std::string_view text) {
  std::string out;
  append_lowercase(text, out);
  return out;
}

TEST(FullLowercase, SpecialMappingsAndTheFinalSigma) {
  const struct {
    std::string_view text;
    std::string_view lowered;
  } cases[] = {
      {"ABC xyz", "abc xyz"},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},                            // Été
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                               // İ becomes i + U+0307
      {"\xCE\xA3", "\xCF\x83"},                                              // Σ alone: not final
      {"\xCE\x91\xCE\xA3", "\xCE\xB1\xCF\x82"},                              // ΑΣ: final
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                              // ΣΑ: not final
      {"\xCE\x91\xCE\xA3.", "\xCE\xB1\xCF\x82."},                            // a full stop is ignorable
      {"\xCE\x91\xCE\xA3.\xCE\x92", "\xCE\xB1\xCF\x83.\xCE\xB2"},            // ... so a letter after it counts
      {"\xCE\x91\xCC\x81\xCE\xA3", "\xCE\xB1\xCC\x81\xCF\x82"},              // a combining mark is ignorable
      {"1\xCE\xA3", "1\xCF\x83"},                                            // a digit is not cased
      {"\xCE\x91\xCE\xA3 \xCE\x92\xCE\xA3", "\xCE\xB1\xCF\x82 \xCE\xB2\xCF\x82"},
      {"\xE1\xBA\x9E", "\xC3\x9F"},                                          // capital sharp s
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                              // Deseret, outside the BMP
  };
  for (const auto& c : cases) EXPECT_EQ(lower(c.text), c.lowered) << c.text;
}

// Names written decomposed (a combining accent after its letter) and
// composed read alike and give one form; text already composed is unchanged.
TEST(Normalisation, ComposedFormOfEachSpelling) {
  const struct {
    std::string text;
    std::string composed;
  } cases[] = {
    {"Cafe\xCC\x81.txt", "Caf\xC3\xA9.txt"},            // e + U+0301
    {"Caf\xC3\xA9.txt", "Caf\xC3\xA9.txt"},              // already composed
    {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", "\xED\x95\x9C"},  // Hangul jamo to one syllable
    {"A\xCC\x8A", "\xC3\x85"},                            // A + ring above
    {"plain", "plain"},
    {"", ""},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_nfc(c.text, out);
    EXPECT_EQ(out, "x" + c.composed) << c.text;
  }
}

TEST(FullLowercase, AppendsToWhatIsThere) {
  std::string out = "kept:";
  append_lowercase("AB", out);
  EXPECT_EQ(out, "kept:ab");
}

TEST(CharacterData, CategoriesAndPropertiesOfSampleCharacters) {
  const struct {
    char32_t c;
    Category category;
    bool alphabetic;
    bool white_space;
    bool grapheme_extend;
  } cases[] = {
      {U'A', Category::UppercaseLetter, true, false, false},
      {U'5', Category::DecimalNumber, false, false, false},
      {0x00BD, Category::OtherNumber, false, false, false},       // ½
      {0x216B, Category::LetterNumber, true, false, false},       // Roman numeral twelve
      {0x4E00, Category::OtherLetter, true, false, false},
      {0x0301, Category::NonspacingMark, false, false, true},     // combining acute
      {0x0345, Category::NonspacingMark, true, false, true},      // ypogegrammeni: a mark that is alphabetic
      {U' ', Category::SpaceSeparator, false, true, false},
      {0x00A0, Category::SpaceSeparator, false, true, false},
      {0x3000, Category::SpaceSeparator, false, true, false},
      {0x0085, Category::Control, false, true, false},
      {0x2028, Category::LineSeparator, false, true, false},
      {0x2029, Category::ParagraphSeparator, false, true, false},
      {0x200B, Category::Format, false, false, false},            // zero width space is no white space
      {0x180E, Category::Format, false, false, false},
      {0x0000, Category::Control, false, false, false},
      {0xE000, Category::PrivateUse, false, false, false},
      {0xD800, Category::Surrogate, false, false, false},
      {0x0378, Category::Unassigned, false, false, false},
      {0x10FFFF, Category::Unassigned, false, false, false},
      {U'_', Category::ConnectorPunctuation, false, false, false},
      {U'-', Category::DashPunctuation, false, false, false},
      {0x20AC, Category::CurrencySymbol, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.c));
    EXPECT_EQ(general_category(c.c), c.category);
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic);
    EXPECT_EQ(is_white_space(c.c), c.white_space);
    EXPECT_EQ(is_grapheme_extend(c.c), c.grapheme_extend);
  }
}

TEST(CharacterData, SimpleLowercase) {
  EXPECT_EQ(simple_lowercase(U'Q'), U'q');
  EXPECT_EQ(simple_lowercase(U'q'), U'q');
  EXPECT_EQ(simple_lowercase(0x0130), U'i');  // the simple mapping drops the dot
  EXPECT_EQ(simple_lowercase(0x03A3), 0x03C3U);
  EXPECT_EQ(simple_lowercase(0x1E9E), 0x00DFU);
  EXPECT_EQ(simple_lowercase(0x10400), 0x10428U);
  EXPECT_EQ(simple_lowercase(0x4E00), 0x4E00U);
}

TEST(CharacterBoundaries, ACutSplitsNoCharacter) {
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 18 bytes
  const std::string flags = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // two flags
  const struct {
    std::string text;
    std::size_t at_most;
    std::size_t cut;
  } cases[] = {
      {"abc", 5, 3},
      {"abc", 2, 2},
      {"", 0, 0},
      {"e\xCC\x81" "e\xCC\x81", 4, 3},           // e + combining acute stays whole
      {"\xE0\xA4\x95\xE0\xA4\xBF", 5, 0},      // a Devanagari letter and its vowel sign
      {"a" + family, 18, 1},                    // the family is one character
      {"a" + family + "b", 19, 19},
      {flags, 15, 8},                           // flags pair up: the cut is between the two
      {flags, 7, 0},
      {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8x", 8, 0},  // conjoining jamo L V T: one syllable
      {"a\r\nb", 2, 1},                          // CR LF is one
      {"a\r\nb", 3, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(last_character_boundary(c.text, c.at_most), c.cut) << testing::PrintToString(c.text) << " " << c.at_most;
  }
}

TEST(CharacterData, NamesItsUnicodeVersion) {
  const std::string version = data_version();
  ASSERT_FALSE(version.empty());
  EXPECT_NE(version.find('.'), std::string::npos) << version;
}

}  // namespace
}  // namespace kova::unicode
