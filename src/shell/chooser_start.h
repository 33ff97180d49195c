// Where a folder or file chooser opens for a start folder the page suggests.
#pragma once

#include <string>

namespace kova::shell {

// The start folder itself when it is an existing folder (links followed),
// else its nearest ancestor that is one, else "". The page suggests folders
// that may not exist yet (the default destination, a report's path): the
// chooser then opens where that folder would be made, not wherever the
// toolkit falls back to.
std::string chooser_start_folder(const std::string& start);

}  // namespace kova::shell
