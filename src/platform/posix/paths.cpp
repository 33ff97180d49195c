/*
 * POSIX path helpers. '/' is the only separator, names are case-sensitive, and separator
 * conversions are plain copies. Bytes that are not UTF-8 become displayable when each ill-formed
 * sequence is replaced by U+FFFD, using ICU's U8_NEXT.
 */
#include "platform/paths.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace kova::platform {

char native_separator() { return '/'; }

bool is_separator(char c) { return c == '/'; }

bool names_ignore_case() { return false; }

void assign_joined_path(std::string& out, std::string_view base, std::string_view name) {
  // A separator is added unless base already ends in one; an empty base still gets it, so joining
  // "" and "a" gives "/a", while "usr/" and "lib" give "usr/lib".
  const bool separator = base.empty() || !is_separator(base.back());
  // Sized once and filled: one allocation and two copies per path, which a
  // plan makes twice per item.
  out.resize(base.size() + (separator ? 1 : 0) + name.size());
  char* p = std::copy(base.begin(), base.end(), out.data());
  if (separator) *p++ = native_separator();
  std::copy(name.begin(), name.end(), p);
}

std::string join_path(std::string_view base, std::string_view name) {
  std::string joined;
  assign_joined_path(joined, base, name);
  return joined;
}

std::string to_native_separators(std::string_view text) { return std::string(text); }

std::string to_forward_slashes(std::string_view text) { return std::string(text); }

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    // ASCII bytes are stepped over without the macro.
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    // U8_NEXT advances i past the sequence and sets c negative when the sequence is ill-formed.
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  // ICU's U8_NEXT consumes the maximal subpart of an ill-formed sequence, so each
  // subpart becomes one U+FFFD, as the Unicode standard recommends.
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  std::string out;
  // Each three-byte replacement can stand for a single input byte, so the output may be longer
  // than the input; the reserve is only a hint.
  out.reserve(bytes.size() + 8);
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

std::string path_to_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string_view final_name(std::string_view path) {
  size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1])) --end;
  const std::string_view trimmed = path.substr(0, end);
  const size_t slash = trimmed.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  // Trailing separators are trimmed first, so "a/b//" gives "b". "/" gives an empty name, and so
  // does a final "..", as in "a/..".
  if (name == "..") return {};
  return name;
}

std::string final_component(std::string_view path) { return lossy_utf8(final_name(path)); }

std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(std::string(text)); }

// Counts bytes, not characters.
std::size_t name_length(std::string_view name) { return name.size(); }

}  // namespace kova::platform
