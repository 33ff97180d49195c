// The character data from the system's ICU.
#include "platform/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/uversion.h>

namespace kova::unicode {

static_assert(static_cast<int>(Category::Unassigned) == U_UNASSIGNED);
static_assert(static_cast<int>(Category::DecimalNumber) == U_DECIMAL_DIGIT_NUMBER);
static_assert(static_cast<int>(Category::SpaceSeparator) == U_SPACE_SEPARATOR);
static_assert(static_cast<int>(Category::Control) == U_CONTROL_CHAR);
static_assert(static_cast<int>(Category::Surrogate) == U_SURROGATE);
static_assert(static_cast<int>(Category::FinalPunctuation) == U_FINAL_PUNCTUATION);
static_assert(static_cast<int>(Category::FinalPunctuation) + 1 == U_CHAR_CATEGORY_COUNT);

namespace {
UChar32 icu(char32_t c) { return static_cast<UChar32>(c); }
}  // namespace

Category general_category(char32_t c) { return static_cast<Category>(u_charType(icu(c))); }

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(icu(c), UCHAR_ALPHABETIC); }

bool is_white_space(char32_t c) { return u_isUWhiteSpace(icu(c)); }

bool is_grapheme_extend(char32_t c) { return u_hasBinaryProperty(icu(c), UCHAR_GRAPHEME_EXTEND); }

char32_t simple_lowercase(char32_t c) { return static_cast<char32_t>(u_tolower(icu(c))); }

void append_lowercase(std::string_view well_formed_utf8, std::string& out) {
  const std::size_t before = out.size();
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(well_formed_utf8.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0,
                            icu::StringPiece(well_formed_utf8.data(), static_cast<int32_t>(well_formed_utf8.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) {
    // Only an allocation failure or an impossibly long text gets here; the
    // text unchanged is the least surprising answer for a comparison key.
    out.resize(before);
    out.append(well_formed_utf8);
  }
}

void append_nfc(std::string_view well_formed_utf8, std::string& out) {
  const std::size_t before = out.size();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_SUCCESS(status)) {
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(well_formed_utf8.size()));
    nfc->normalizeUTF8(0, icu::StringPiece(well_formed_utf8.data(), static_cast<int32_t>(well_formed_utf8.size())),
                       sink, nullptr, status);
  }
  if (U_FAILURE(status)) {
    out.resize(before);
    out.append(well_formed_utf8);
  }
}

std::size_t last_character_boundary(std::string_view well_formed_utf8, std::size_t at_most) {
  if (well_formed_utf8.size() <= at_most) return well_formed_utf8.size();
  UErrorCode status = U_ZERO_ERROR;
  UText* text = utext_openUTF8(nullptr, well_formed_utf8.data(), static_cast<std::int64_t>(well_formed_utf8.size()),
                               &status);
  UBreakIterator* characters = ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status);
  ubrk_setUText(characters, text, &status);
  // Walked from the start: asked for the boundary before an offset inside a
  // character, the iterator would first move that offset back to the
  // character's start and so give one character less. Offsets are byte
  // offsets here.
  std::size_t cut = 0;
  if (U_SUCCESS(status)) {
    for (std::int32_t at = ubrk_first(characters); at != UBRK_DONE && static_cast<std::size_t>(at) <= at_most;
         at = ubrk_next(characters)) {
      cut = static_cast<std::size_t>(at);
    }
  }
  ubrk_close(characters);
  utext_close(text);
  return cut;
}

std::string data_version() {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);
  return text;
}

}  // namespace kova::unicode
