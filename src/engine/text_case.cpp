#include "engine/text_case.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/paths.h"
#include "platform/unicode.h"

namespace kova::text {

bool is_ascii(std::string_view text) noexcept {
  // Eight bytes at a time: names are mostly ASCII and this runs once per
  // scanned entry.
  // A long text (a folder's keys at once) is taken 32 bytes a step, its
  // words or-ed together before the one test.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const char* p = text.data();
  std::size_t n = text.size();
  while (n >= 32) {
    std::uint64_t words[4];
    std::memcpy(words, p, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) return false;
    p += 32;
    n -= 32;
  }
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word & kHighBits) != 0) return false;
    p += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++p) {
    if ((static_cast<unsigned char>(*p) & 0x80U) != 0) return false;
  }
  return true;
}

namespace {

void ascii_lower_into(std::string_view text, std::string& out) {
  out.resize(text.size());
  char* o = out.data();
  for (const char c : text) *o++ = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// The full mapping of the whole text: the reference, used for the few texts
// that need more than one code point's simple mapping.
void full_lower_into(std::string_view utf8, std::string& out) {
  out.clear();
  // The case mapping takes well-formed text; the contract here is
  // well-formed output, so replace ill-formed bytes first.
  const bool valid = platform::is_valid_utf8(utf8);
  std::string repaired;
  if (!valid) repaired = platform::lossy_utf8(utf8);
  unicode::append_lowercase(valid ? utf8 : std::string_view(repaired), out);
}

// Simple lower-case mappings of the two-byte range, looked up once; path
// names in European scripts rarely leave it.
struct TwoByteLower {
  std::array<char16_t, 0x800> map{};
  TwoByteLower() {
    for (char32_t c = 0; c < 0x800; ++c) map[c] = static_cast<char16_t>(unicode::simple_lowercase(c));
  }
};

// In the root locale the full lower-case mapping differs from the simple
// one-to-one mapping in two characters only: U+0130 (which becomes two) and
// U+03A3 (final sigma, which depends on its neighbours). Every other text is
// mapped code point by code point, which avoids the case mapper's set-up cost
// on the path names that are tested once per scanned entry.
void unicode_lower_into(std::string_view utf8, std::string& out) {
  static const TwoByteLower two_byte;
  // An ill-formed byte becomes three, and no mapping grows a character by
  // more than that.
  out.resize(utf8.size() * 3);
  char* o = out.data();
  std::size_t i = 0;
  while (i < utf8.size()) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      const char c = utf8[i];
      *o++ = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
      ++i;
      continue;
    }
    const std::int32_t decoded = unicode::decode_utf8(utf8, i);
    const char32_t c = decoded < 0 ? 0xFFFD : static_cast<char32_t>(decoded);
    if (c == 0x0130 || c == 0x03A3) {
      full_lower_into(utf8, out);
      return;
    }
    o = unicode::encode_utf8(c < 0x800 ? char32_t{two_byte.map[c]} : unicode::simple_lowercase(c), o);
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
}

}  // namespace

void lowercase_full_into(std::string_view utf8, std::string& out) {
  if (is_ascii(utf8)) {
    ascii_lower_into(utf8, out);
  } else {
    unicode_lower_into(utf8, out);
  }
}

std::string lowercase_full(std::string_view utf8) {
  std::string out;
  lowercase_full_into(utf8, out);
  return out;
}

}  // namespace kova::text
