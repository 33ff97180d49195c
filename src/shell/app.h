// Start-up and the life of the process. run() assembles the application,
// builds its context on a thread of its own, opens the window and keeps the
// calling thread as the event-loop thread until the application ends; the
// process then ends with the exit code that ended the loop. It does not return.
//
// Test-only options (never used by a person starting the application):
//   --test-automation    let a WebDriver session drive the window's web view
//   --test-hold-running  start with the running flag set, as if a backup ran
//   --test-event-burst   offer the framework command plugin:test.emit_burst
//                        {event, count}, which emits count events from a
//                        worker thread, for measuring event delivery
#pragma once

namespace kova::shell {

[[noreturn]] void run(int argc, char** argv);

}  // namespace kova::shell
