// Path text rules shared by every module: the native separator, joining a path
// and a name, and turning a file-system path into UTF-8 text for the page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kova::platform {

// '/' on POSIX, '\\' on Windows.
char native_separator();

// True for the characters that end a path component on this platform.
bool is_separator(char c);

// True where this system's file systems take two names that differ only in
// letter case as one name (Windows: NTFS, FAT, exFAT); false where names are
// compared byte for byte (POSIX).
bool names_ignore_case();

// The base text joined with a name: the native separator is inserted unless the
// base already ends in a separator (an empty base gets one too).
std::string join_path(std::string_view base, std::string_view name);
// The same, put in out in place of what it held (its storage is reused);
// base and name must not lie in out.
void assign_joined_path(std::string& out, std::string_view base, std::string_view name);

// Text turned to native separators before use as a path (identity on POSIX,
// where '\\' is an ordinary file-name character).
std::string to_native_separators(std::string_view text);

// Text turned to '/' separators for the page (identity on POSIX).
std::string to_forward_slashes(std::string_view text);

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// A path as UTF-8 text (lossy).
std::string path_to_text(const std::filesystem::path& path);

// The final component of a path text as UTF-8 text (lossy); empty for a root.
std::string final_component(std::string_view path);

// The final component's bytes as they stand; empty for a root or "..".
std::string_view final_name(std::string_view path);

// A name's length as this system's limit on names counts it: bytes on
// POSIX, UTF-16 units on Windows (Directory::max_name_length is in the same
// unit).
std::size_t name_length(std::string_view name);

// A path from UTF-8 text as the page sends it.
std::filesystem::path path_from_text(std::string_view text);

}  // namespace kova::platform
