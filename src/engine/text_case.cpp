#include "engine/text_case.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/paths.h"

namespace kova::text {

bool is_ascii(std::string_view text) noexcept {
  // Eight bytes at a time: names are mostly ASCII and this runs once per
  // scanned entry.
  const char* p = text.data();
  std::size_t n = text.size();
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word & 0x8080808080808080ULL) != 0) return false;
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

// The full mapping through ICU: the reference, used for the few texts that
// need more than one code point's simple mapping.
void icu_lower_into(std::string_view utf8, std::string& out) {
  out.clear();
  // The case mapper passes ill-formed bytes through unchanged; the contract
  // here is well-formed output, so replace them first.
  const bool valid = platform::is_valid_utf8(utf8);
  std::string repaired;
  if (!valid) repaired = platform::lossy_utf8(utf8);
  const std::string_view source = valid ? utf8 : std::string_view(repaired);

  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(source.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(source.data(), static_cast<int32_t>(source.size())), sink,
                            nullptr, status);
  if (U_FAILURE(status)) {
    // Only an allocation failure or an impossibly long text gets here; the
    // text unchanged is the least surprising answer for a comparison key.
    out.assign(source);
  }
}

// Simple lower-case mappings of the two-byte range, looked up once; path
// names in European scripts rarely leave it.
struct TwoByteLower {
  std::array<char16_t, 0x800> map{};
  TwoByteLower() {
    for (UChar32 c = 0; c < 0x800; ++c)
      map[static_cast<std::size_t>(c)] = static_cast<char16_t>(u_tolower(c));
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
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  while (i < length) {
    if (s[i] < 0x80) {
      const char c = static_cast<char>(s[i]);
      *o++ = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      c = 0xFFFD;
    } else if (c == 0x0130 || c == 0x03A3) {
      icu_lower_into(utf8, out);
      return;
    }
    const UChar32 lower =
        c < 0x800 ? static_cast<UChar32>(two_byte.map[static_cast<std::size_t>(c)]) : u_tolower(c);
    int32_t n = 0;
    U8_APPEND_UNSAFE(o, n, lower);
    o += n;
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
