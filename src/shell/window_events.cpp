#include "shell/window_events.h"

namespace kova::shell {

bool handle_window_event(commands::AppState& state, commands::Host& host, WindowEvent event) {
  if (event != WindowEvent::CloseRequested) return false;
  if (!state.running_flag->load()) return false;
  // Sending may find no listener; the close stays refused either way.
  host.emit(exit_confirmation_event, "null");
  return true;
}

}  // namespace kova::shell
