// The full command table of the application: every module registers its own
// commands here, so the shell and the harness serve exactly the same surface.
#pragma once

#include "commands/dispatcher.h"

namespace kova::commands {

CommandTable build_command_table();

}  // namespace kova::commands
