#include "engine/text_case.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The Windows build carries tables made from the build machine's ICU and has
// no ICU of its own to compare with; the Linux build holds both the mapping
// and those tables against ICU for every code point.
#ifndef _WIN32
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#endif

namespace {

using kova::text::is_ascii;
using kova::text::lowercase_full;

#ifndef _WIN32

// The full mapping through ICU's UTF-16 interface, as an independent
// reference for the fast paths.
std::string reference_lower(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> wide(utf8.size() * 2 + 4);
  int32_t wide_length = 0;
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, utf8.data(),
                       static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  std::vector<UChar> lower(static_cast<std::size_t>(wide_length) * 3 + 4);
  const int32_t lower_length =
      u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), wide_length, "", &status);
  EXPECT_TRUE(U_SUCCESS(status));
  std::string out(static_cast<std::size_t>(lower_length) * 3 + 4, '\0');
  int32_t out_length = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, lower.data(), lower_length, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}
#endif

TEST(TextCase, Examples) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {"Hello/World\\X.TXT", "hello/world\\x.txt"},
      {"\u00C4RGER.TXT", "\u00E4rger.txt"},
      {"\u0130stanbul", "i\u0307stanbul"},                       // one character becomes two
      {"\u1E9E", "\u00DF"},                                      // capital sharp s
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
      {"\u03A3\u0391", "\u03C3\u03B1"},                          // sigma that does not end a word
      {"\u0414\u043E\u043A\u0423\u041C\u0415\u041D\u0422",
       "\u0434\u043E\u043A\u0443\u043C\u0435\u043D\u0442"},
      {"\U00010400", "\U00010428"},      // outside the basic plane
      {"caf\xE9", "caf\uFFFD"},          // ill-formed bytes read as U+FFFD
      {"\xF0\x9F\x98", "\uFFFD"},        // one truncated sequence, one U+FFFD
      {"\xCE\xA3\xFF", "\u03C3\uFFFD"},  // ill-formed text on the full path
  };
  for (const Case& c : cases) EXPECT_EQ(lowercase_full(c.text), c.expected) << c.text;
}

#ifndef _WIN32
TEST(TextCase, AgreesWithTheFullMappingForEveryCodePoint) {
  std::size_t differences = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    char bytes[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(bytes, n, c);
    const std::string alone(bytes, static_cast<std::size_t>(n));
    for (const std::string& text : {alone, "A" + alone + "b"}) {
      if (lowercase_full(text) != reference_lower(text) && ++differences <= 10) {
        ADD_FAILURE() << "U+" << std::hex << c;
      }
    }
  }
  EXPECT_EQ(differences, 0U);
}
#endif

TEST(TextCase, IsAscii) {
  EXPECT_TRUE(is_ascii(""));
  EXPECT_TRUE(is_ascii("plain/ascii/path/longer than eight bytes.txt"));
  EXPECT_FALSE(is_ascii("longer than eight bytes \u00E4"));
  EXPECT_FALSE(is_ascii("\u00E4"));
  EXPECT_FALSE(is_ascii(std::string("12345678\x80", 9)));
}

}  // namespace
