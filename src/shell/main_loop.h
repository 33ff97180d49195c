// The one way onto the event-loop thread from anywhere.
#pragma once

#include <functional>

namespace kova::shell {

// Runs the function on the event-loop thread: at once when called there,
// otherwise during the loop's next turn. Never waits for it.
void on_main_thread(std::function<void()> function);

}  // namespace kova::shell
