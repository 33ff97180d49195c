// The character data from the tables built into the program: Windows offers
// no ICU that a program may rely on.
#include "platform/unicode.h"

#include <windows.h>

#include <string>

#include "platform/unicode_tables.h"
#include "platform/win32/wide_text.h"

namespace kova::unicode {

Category general_category(char32_t c) { return tables::properties(c).category; }

bool is_alphabetic(char32_t c) { return tables::properties(c).alphabetic; }

bool is_white_space(char32_t c) { return tables::properties(c).white_space; }

bool is_grapheme_extend(char32_t c) { return tables::properties(c).grapheme_extend; }

char32_t simple_lowercase(char32_t c) { return tables::properties(c).lowercase; }

void append_lowercase(std::string_view well_formed_utf8, std::string& out) {
  tables::append_lowercase(well_formed_utf8, out);
}

// The system's own normalisation (the same Unicode data as its file names).
void append_nfc(std::string_view well_formed_utf8, std::string& out) {
  if (well_formed_utf8.empty()) return;
  const std::wstring wide = platform::win32::to_wide(well_formed_utf8);
  int size = ::NormalizeString(NormalizationC, wide.data(), static_cast<int>(wide.size()), nullptr, 0);
  // The first answer is an estimate; a buffer too small is asked again with
  // the size the call then gives.
  for (int attempt = 0; attempt < 4 && size > 0; ++attempt) {
    std::wstring normal(static_cast<std::size_t>(size), L'\0');
    const int written =
        ::NormalizeString(NormalizationC, wide.data(), static_cast<int>(wide.size()), normal.data(), size);
    if (written > 0) {
      normal.resize(static_cast<std::size_t>(written));
      out += platform::win32::from_wide(normal);
      return;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    size = -written;
  }
  out.append(well_formed_utf8);
}

std::size_t last_character_boundary(std::string_view well_formed_utf8, std::size_t at_most) {
  return tables::last_character_boundary(well_formed_utf8, at_most);
}

std::string data_version() { return std::string(tables::version()); }

}  // namespace kova::unicode
