// The user's own folders: the home folder, the folders for an application's
// lasting data and for its cache, and the temporary folder.
// On Linux the data and cache folders follow the XDG base-directory
// variables; a variable that is unset, empty or not an absolute path is
// ignored, as the XDG rules ask. On Windows they are the known folders of the
// user's profile.
#pragma once

#include <string>

namespace kova::platform {

// $HOME, else the user database's home folder, else "/". On Windows
// USERPROFILE, else the profile folder the system knows for the user.
std::string home_folder();

// $XDG_DATA_HOME, else ~/.local/share. On Windows the local application
// data folder (%LOCALAPPDATA%).
std::string user_data_folder();

// $XDG_CACHE_HOME, else ~/.cache. On Windows the local application data
// folder too: Windows keeps no separate folder for caches.
std::string user_cache_folder();

// $XDG_STATE_HOME, else ~/.local/state: what a program keeps between runs
// that is neither the user's data nor a cache (journals, histories). On
// Windows the local application data folder.
std::string user_state_folder();

// The system's temporary folder: $TMPDIR, else /tmp. On Windows the one
// GetTempPathW names (per user, ending in '\').
std::string temporary_folder();

}  // namespace kova::platform
