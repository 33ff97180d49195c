// Child processes and opening things with the system. No command interpreter
// is ever involved: programs get an argument vector.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os_error.h"
#include "platform/result.h"

namespace kova::platform {

// Starts a program with an argument vector (argv[0] looked up in PATH) and
// returns once it has started; never waits for it to end and never leaves a
// zombie behind. Fails with the error of a program that could not be started.
Result<void, OsError> spawn_detached(const std::vector<std::string>& argv);

// Opens an address, a file or a folder with the system's default handler
// (xdg-open on Linux; the program may be replaced through the environment
// variable KOVA_OPENER, which tests use to record the call). A target that
// begins with '-' is made absolute first so no program reads it as an option.
Result<void, OsError> open_with_system(std::string_view target);

// Lets the calling thread yield the processor to the rest of the system
// (nice 10 on Linux, below normal priority on Windows): for background work whose results a user does not wait
// on, such as the tree's folder sizes, so the window and the page stay quick.
// Failure is ignored; the work just runs at normal priority.
void lower_this_thread_priority();

// How many processors this process may run on: those its affinity allows
// (taskset, a cpuset), never fewer than 1. Threads beyond them only
// take turns on the same processors.
unsigned usable_processors();

// True while a process with this id exists (it may belong to another user).
// A temporary file named after a process that no longer exists is a leftover
// that nothing will finish.
bool process_exists(std::uint32_t pid);

}  // namespace kova::platform
