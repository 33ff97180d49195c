// One call from the page as the bridge posts it, [name, {json} or {bytes}],
// routed to the framework's own commands or to the command dispatcher. Both
// window hosts hand every message here, so a call is read and answered the
// same way on every platform: exactly once, a malformed message and an
// unknown command with their error texts.
#pragma once

#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "shell/framework_commands.h"

namespace kova::shell {

void route_bridge_call(const std::string& message, std::string_view window_label, FrameworkCommands& framework,
                       commands::Dispatcher& dispatcher, commands::ReplyFn reply);

}  // namespace kova::shell
