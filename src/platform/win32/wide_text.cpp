#include "platform/win32/wide_text.h"

#include <windows.h>

#include "platform/unicode.h"

namespace kova::platform::win32 {
namespace {

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Reads one WTF-8 unit: a code point, or a surrogate written on its own (ED
// A0..BF 80..BF), or nothing valid (kIllFormed) past the ill-formed subpart.
std::int32_t decode_wtf8(std::string_view text, std::size_t& i) {
  if (static_cast<unsigned char>(text[i]) == 0xED && i + 2 < text.size()) {
    const auto second = static_cast<unsigned char>(text[i + 1]);
    const auto third = static_cast<unsigned char>(text[i + 2]);
    if (second >= 0xA0 && second <= 0xBF && third >= 0x80 && third <= 0xBF) {
      i += 3;
      return 0xD000 | ((second & 0x3F) << 6) | (third & 0x3F);
    }
  }
  return unicode::decode_utf8(text, i);
}

void append_wide(std::wstring& out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<wchar_t>(c));
  }
}

// Appends a surrogate code unit as three bytes, the way UTF-8 would write
// the code point if it were one.
void append_wtf8_surrogate(std::string& out, char32_t unit) {
  out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
  out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
}

std::string from_utf16(std::wstring_view text, bool keep_surrogates) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(text[i]));
    if (is_high_surrogate(unit) && i + 1 < text.size()) {
      const auto next = static_cast<char32_t>(static_cast<std::uint16_t>(text[i + 1]));
      if (is_low_surrogate(next)) {
        unicode::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (keep_surrogates) {
        append_wtf8_surrogate(out, unit);
      } else {
        unicode::append_utf8(out, 0xFFFD);
      }
      continue;
    }
    unicode::append_utf8(out, unit);
  }
  return out;
}

bool starts_with(std::wstring_view text, std::wstring_view start) { return text.substr(0, start.size()) == start; }

}  // namespace

std::wstring to_wide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::int32_t c = decode_wtf8(text, i);
    append_wide(out, c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c));
  }
  return out;
}

std::string from_wide(std::wstring_view text) { return from_utf16(text, true); }

std::string from_wide_lossy(std::wstring_view text) { return from_utf16(text, false); }

Result<std::wstring, OsError> system_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Err{OsError{ERROR_INVALID_NAME}};
  std::wstring wide = to_wide(path);
  if (wide.size() < kLongPathThreshold || starts_with(wide, L"\\\\?\\") || starts_with(wide, L"\\\\.\\")) {
    return wide;
  }
  // GetFullPathNameW makes the path absolute and resolves "." and ".." as
  // text, as the system would for the plain form; its result has '\' only.
  std::wstring full(wide.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return Err{last_error()};
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);  // too small: length is the size needed, terminator included
  }
  if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 2 && full[1] == L':') return L"\\\\?\\" + full;
  return full;
}

OsError last_error() { return OsError{static_cast<int>(::GetLastError())}; }

}  // namespace kova::platform::win32
