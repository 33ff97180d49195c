// What the application does with the events of its window. Only a request to
// close matters: while a backup runs the close is refused and the page is
// asked, through `request_exit_confirmation`, what the user wants.
#pragma once

#include "commands/app_state.h"
#include "commands/host.h"

namespace kova::shell {

enum class WindowEvent { CloseRequested, Other };

// Returns true when the event is to be refused (the window stays open).
bool handle_window_event(commands::AppState& state, commands::Host& host, WindowEvent event);

// The event sent to every page listener when a close was refused.
inline constexpr const char* exit_confirmation_event = "request_exit_confirmation";

}  // namespace kova::shell
