// The file name a profile is saved under by default, and the temporary file
// a save writes first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kova::commands {

// Every character that is not a letter or digit in the Unicode sense
// (Alphabetic, or general category Nd, Nl, No), '_' or '-' becomes one '_'.
// Not trimmed or shortened: an empty name stays empty.
std::string sanitize_profile_name(std::string_view name);

// The longest start of the name whose length, as the file system counts a
// name (bytes on Linux, UTF-16 units on Windows: platform::name_length), is
// at most `limit` and that ends where a character as the reader sees it ends
// (a letter with its marks stays whole), so a shortened name stays readable.
std::string shorten_name(std::string_view name, std::size_t limit);

// A temporary name in the target's own folder (whichever separator the
// target is written with), so the final rename never crosses file systems;
// unique per process and per call.
std::string temporary_path_beside(std::string_view target);

}  // namespace kova::commands
