// The updater's five commands on the command table. The two transfers are
// asynchronous commands whose work runs on the runtime's pool for blocking
// work and answers the call from there: a slow server holds a blocking
// thread, never a worker that backup runs need.
#pragma once

#include "commands/dispatcher.h"

namespace kova::updater {

void register_update_commands(commands::CommandTable& table);

}  // namespace kova::updater
