// Case folding for comparisons of names and paths that the user sees as equal
// regardless of case (exclusion patterns, tree ordering, name matching).
#pragma once

#include <string>
#include <string_view>

namespace kova::text {

// The full Unicode default lower-case mapping of the text (root locale, no
// language-specific rules). One character may map to several (U+0130 becomes
// "i" followed by U+0307), so the result can be longer than the input.
// Ill-formed UTF-8 is read as U+FFFD, one per maximal ill-formed subpart, so
// the result is always well-formed UTF-8.
std::string lowercase_full(std::string_view utf8);

// The same, written into `out` (its previous content is replaced) so that a
// caller in a loop can reuse one buffer.
void lowercase_full_into(std::string_view utf8, std::string& out);

// True when every byte is below 0x80.
bool is_ascii(std::string_view text) noexcept;

}  // namespace kova::text
