// The file name a profile is saved under by default.
#pragma once

#include <string>
#include <string_view>

namespace kova::commands {

// Every character that is not a letter or digit in the Unicode sense
// (Alphabetic, or general category Nd, Nl, No), '_' or '-' becomes one '_'.
// Not trimmed or shortened: an empty name stays empty.
std::string sanitize_profile_name(std::string_view name);

}  // namespace kova::commands
