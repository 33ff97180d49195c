// The user's own folders for an application's lasting data and for its cache.
// On Linux they follow the XDG base-directory variables; a variable that is
// unset, empty or not an absolute path is ignored, as the XDG rules ask.
#pragma once

#include <string>

namespace kova::platform {

// $XDG_DATA_HOME, else ~/.local/share.
std::string user_data_folder();

// $XDG_CACHE_HOME, else ~/.cache.
std::string user_cache_folder();

// $XDG_STATE_HOME, else ~/.local/state: what a program keeps between runs
// that is neither the user's data nor a cache (journals, histories).
std::string user_state_folder();

}  // namespace kova::platform
