// The file name a profile is saved under by default.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kova::commands {

// Every character that is not a letter or digit in the Unicode sense
// (Alphabetic, or general category Nd, Nl, No), '_' or '-' becomes one '_'.
// Not trimmed or shortened: an empty name stays empty.
std::string sanitize_profile_name(std::string_view name);

// The longest start of the name that fits in `bytes` and ends where a
// character as the reader sees it ends (a letter with its marks stays whole),
// so a shortened name stays readable.
std::string shorten_name(std::string_view name, std::size_t bytes);

}  // namespace kova::commands
