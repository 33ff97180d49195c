// Windows path text: '\' joins, both slashes separate, and a path may begin
// with a drive ("C:"), a share ("\\server\share") or an extended-length
// prefix ("\\?\"). Texts are UTF-8, or WTF-8 where a name holds an unpaired
// surrogate; such a surrogate shows as one U+FFFD in the text for the page.
#include "platform/paths.h"

#include <algorithm>

#include "platform/unicode.h"
#include "platform/win32/wide_text.h"

namespace kova::platform {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// A surrogate written on its own by WTF-8: ED A0..BF 80..BF.
bool is_wtf8_surrogate(std::string_view bytes, std::size_t i) {
  return i + 2 < bytes.size() && static_cast<unsigned char>(bytes[i]) == 0xED &&
         static_cast<unsigned char>(bytes[i + 1]) >= 0xA0 && static_cast<unsigned char>(bytes[i + 1]) <= 0xBF &&
         static_cast<unsigned char>(bytes[i + 2]) >= 0x80 && static_cast<unsigned char>(bytes[i + 2]) <= 0xBF;
}

}  // namespace

char native_separator() { return '\\'; }

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool names_ignore_case() { return true; }

void assign_joined_path(std::string& out, std::string_view base, std::string_view name) {
  // A bare drive ("D:") names that drive's current folder: "D:" and "x"
  // give "D:x", as the system reads it.
  const bool bare_drive = base.size() == 2 && base[1] == ':' &&
                          ((base[0] >= 'a' && base[0] <= 'z') || (base[0] >= 'A' && base[0] <= 'Z'));
  const bool separator = !bare_drive && (base.empty() || !is_separator(base.back()));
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

std::string to_native_separators(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string to_forward_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (unicode::decode_utf8(bytes, i) < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    if (is_wtf8_surrogate(bytes, i)) {
      // One unpaired surrogate of a name: one replacement, as the page
      // would see the name through UTF-16.
      out.append(kReplacement);
      i += 3;
      continue;
    }
    if (unicode::decode_utf8(bytes, i) < 0) {
      out.append(kReplacement);
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

std::string path_to_text(const std::filesystem::path& path) { return win32::from_wide_lossy(path.native()); }

std::string_view final_name(std::string_view path) {
  const std::size_t prefix = win32::prefix_length(path);
  std::size_t end = path.size();
  while (end > prefix && is_separator(path[end - 1])) --end;
  const std::string_view trimmed = path.substr(prefix, end - prefix);
  const std::size_t separator = trimmed.find_last_of("\\/");
  const std::string_view name = separator == std::string_view::npos ? trimmed : trimmed.substr(separator + 1);
  if (name == "..") return {};
  return name;
}

std::string final_component(std::string_view path) { return lossy_utf8(final_name(path)); }

std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(win32::to_wide(text)); }

std::size_t name_length(std::string_view name) { return win32::to_wide(name).size(); }

}  // namespace kova::platform
