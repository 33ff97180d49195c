#include "engine/quoted_path.h"

#include <cstdint>
#include <cstdio>

#include "platform/unicode.h"

namespace kova::sync_engine {
namespace {

// Spaces other than the plain space, separators, controls, format characters,
// surrogates, private-use and unassigned code points are shown by number.
bool is_printable(char32_t c) {
  if (c == ' ') return true;
  using unicode::Category;
  switch (unicode::general_category(c)) {
    case Category::Control:
    case Category::Format:
    case Category::Surrogate:
    case Category::PrivateUse:
    case Category::Unassigned:
    case Category::LineSeparator:
    case Category::ParagraphSeparator:
    case Category::SpaceSeparator:
      return false;
    default:
      return true;
  }
}

// What would end a report line early or change how the rest of it reads:
// control characters (C0, DEL and C1, line feed and carriage return among
// them), the line and paragraph separators, and the bidirectional controls,
// which can reorder the rest of the line (its byte count) on screen. Letters,
// marks, spaces of any width and joiners show the name as the user sees it
// elsewhere and break nothing.
bool breaks_a_report_line(char32_t c) {
  using unicode::Category;
  switch (unicode::general_category(c)) {
    case Category::Control:
    case Category::LineSeparator:
    case Category::ParagraphSeparator:
      return true;
    default:
      break;
  }
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

void append_hex_escape(std::string& out, char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
  out.append(buffer);
}

}  // namespace

std::string quoted_path(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t start = i;
    const std::int32_t decoded = unicode::decode_utf8(path, i);
    if (decoded < 0) {
      // Each byte of an ill-formed sequence is shown on its own.
      for (std::size_t k = start; k < i; ++k) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(path[k])));
        out.append(buffer);
      }
      continue;
    }
    const auto c = static_cast<char32_t>(decoded);
    switch (c) {
      case '"':
        out.append("\\\"");
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      default:
        break;
    }
    if (!is_printable(c) || unicode::is_grapheme_extend(c)) {
      append_hex_escape(out, c);
    } else {
      out.append(path.substr(start, i - start));
    }
  }
  out.push_back('"');
  return out;
}

std::string report_name(std::string_view name) {
  // A name shown as it stands never begins with '"', so a quoted name cannot
  // be faked by one that merely looks like it.
  if (!name.empty() && name.front() == '"') return quoted_path(name);
  std::size_t i = 0;
  while (i < name.size()) {
    const std::int32_t decoded = unicode::decode_utf8(name, i);
    if (decoded < 0 || breaks_a_report_line(static_cast<char32_t>(decoded))) return quoted_path(name);
  }
  return std::string(name);
}

}  // namespace kova::sync_engine
