// Which addresses the updater talks to. An installer is code that the user is
// about to run, and the manifest names the installer's address, so both travel
// only over verified HTTPS. Plain HTTP is allowed to this machine's loopback
// addresses only, where no network lies between the two ends.
#pragma once

#include <string_view>

namespace kova::updater {

// http://localhost, http://127.x.y.z or http://[::1], with any port and path.
bool is_loopback_http(std::string_view url);

// https://..., or a loopback http address.
bool is_secure_update_address(std::string_view url);

}  // namespace kova::updater
