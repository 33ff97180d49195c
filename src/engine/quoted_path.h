// The quoted form in which run messages show a path: between double quotes,
// with every character that could hide or fake part of the path escaped, so a
// reader of the error list sees exactly which file was meant.
#pragma once

#include <string>
#include <string_view>

namespace kova::sync_engine {

// '"' and '\\' get a backslash; tab, carriage return and line feed become \t,
// \r and \n; other non-printable characters and combining marks become
// \u{hex} (lower-case); a byte that is not part of valid UTF-8 becomes \xHH.
std::string quoted_path(std::string_view path);

// A name as a line of the log report shows it: as it stands, separators,
// marks, spaces and joiners included, unless it holds a line break, a control
// character (the bidirectional ones too) or bytes that are not UTF-8, or
// begins with '"'; then in its quoted form, so that a name can never make up
// report lines and a quoted name is never mistaken for a plain one.
std::string report_name(std::string_view name);

}  // namespace kova::sync_engine
