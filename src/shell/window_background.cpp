/*
 * Turns a style-sheet colour into three bytes and back, and keeps one colour in a file: remember
 * writes "#rrggbb" and a newline through an atomic replace, and read takes back only that hex
 * form. remember loads the file's colour once, so an unchanged colour costs no write.
 */
#include "shell/window_background.h"

#include <cstdio>
#include <fstream>

#include "platform/files.h"
#include "platform/paths.h"

namespace kova::shell {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::optional<Colour> parse_hex(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::uint8_t parts[3];
  for (int i = 0; i < 3; ++i) {
    const int high = hex_digit(text[1 + 2 * i]);
    const int low = hex_digit(text[2 + 2 * i]);
    if (high < 0 || low < 0) return std::nullopt;
    // "#1a2B3c" gives 0x1a, 0x2b and 0x3c, that is 26, 43 and 60.
    parts[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return Colour{parts[0], parts[1], parts[2]};
}

std::optional<Colour> parse_rgb(std::string_view text) {
  constexpr std::string_view open = "rgb(";
  // text is never empty here, since parse_css_colour returns before calling with empty input.
  if (text.substr(0, open.size()) != open || text.back() != ')') return std::nullopt;
  text = text.substr(open.size(), text.size() - open.size() - 1);
  std::uint8_t parts[3];
  for (int i = 0; i < 3; ++i) {
    const auto comma = text.find(',');
    // The first two parts must be followed by a comma and the last must not, so "rgb(1,2,3,4)"
    // fails on its third part "3,4".
    if ((i < 2) != (comma != std::string_view::npos)) return std::nullopt;
    const std::string_view part = trimmed(text.substr(0, comma));
    // More than three digits fails even when the value would fit, such as "0255".
    if (part.empty() || part.size() > 3) return std::nullopt;
    int value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::nullopt;
    parts[i] = static_cast<std::uint8_t>(value);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return Colour{parts[0], parts[1], parts[2]};
}

}  // namespace

std::optional<Colour> parse_css_colour(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  return text.front() == '#' ? parse_hex(text) : parse_rgb(text);
}

std::string css_hex(Colour colour) {
  char text[8];
  // Each byte prints as exactly two digits, so {26, 43, 60} gives "#1a2b3c".
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
  return text;
}

std::optional<Colour> RememberedBackground::read() const {
  std::ifstream in(platform::path_from_text(path_), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(16, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  const std::string_view content = trimmed(text);
  // At most 16 bytes are read, and only the seven-character hex form is accepted.
  return content.size() == 7 ? parse_hex(content) : std::nullopt;
}

Status RememberedBackground::remember(Colour colour) {
  if (!last_written_) last_written_ = read();
  if (last_written_ == colour) return {};
  const auto written = platform::write_file_atomically(
      path_, path_ + ".kova_tmp_" + std::to_string(platform::process_id()), css_hex(colour) + "\n");
  // On failure last_written_ stays as it was, so the next call tries the write again.
  if (!written.ok()) return fail(written.error().message());
  last_written_ = colour;
  return {};
}

}  // namespace kova::shell
