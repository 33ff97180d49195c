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

// A name as a line of the log report shows it: as it stands when every
// character of it shows as itself, else in its quoted form, so a name holding
// a line break or bytes that are not text can never make up report lines.
std::string report_name(std::string_view name);

}  // namespace kova::sync_engine
