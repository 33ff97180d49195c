// Trimming by the Unicode White_Space property: the one rule for every text
// the user types (paths, patterns, the report path).
#pragma once

#include <string_view>

namespace kova::text {

// The text without Unicode white space at either end. Ill-formed UTF-8 bytes
// count as text, never as white space.
std::string_view trim_white_space(std::string_view text);

// True when the text holds nothing but Unicode white space.
bool is_blank(std::string_view text);

}  // namespace kova::text
