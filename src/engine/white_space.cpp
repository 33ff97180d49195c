#include "engine/white_space.h"

#include <cstdint>

#include "platform/unicode.h"

namespace kova::text {

std::string_view trim_white_space(std::string_view text) {
  // One forward pass: the text runs from the first character that is not
  // white space to the end of the last one.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t begin = kNone;
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const std::int32_t c = unicode::decode_utf8(text, i);
    if (c < 0 || !unicode::is_white_space(static_cast<char32_t>(c))) {
      if (begin == kNone) begin = start;
      end = i;
    }
  }
  if (begin == kNone) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace kova::text
