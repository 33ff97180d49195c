/*
 * Reads one bridge message and answers it through reply, either with an error here or by passing
 * reply on. The text is parsed as JSON and read as [name, body]. Names carrying the framework
 * prefix go to the framework commands, and all others go to the dispatcher.
 */
#include "shell/bridge_call.h"

#include <utility>

#include "commands/request_json.h"
#include "shell/capability.h"

namespace kova::shell {

void route_bridge_call(const std::string& message, std::string_view window_label, FrameworkCommands& framework,
                       commands::Dispatcher& dispatcher, commands::ReplyFn reply) {
  using nlohmann::json;
  std::string name;
  commands::Payload payload;
  const commands::ParsedRequest parsed = commands::parse_request_json(message);
  if (!parsed.ok()) {
    // Only a message nested too deep gets the parser's detail; any other parse error gets the bare
    // text.
    reply(commands::Reply::error(parsed.too_deep ? "malformed bridge message: " + parsed.error
                                                 : std::string("malformed bridge message")));
    return;
  }
  try {
    const json& call = parsed.value;
    name = call.at(0).get<std::string>();
    const json& body = call.at(1);
    // A body without "bytes" is JSON, and a missing "json" becomes an empty object: ["x", {}]
    // arrives with payload {}.
    payload.is_bytes = body.value("bytes", false);
    if (!payload.is_bytes) payload.json = body.contains("json") ? body.at("json") : json::object();
  } catch (const json::exception&) {
    reply(commands::Reply::error("malformed bridge message"));
    return;
  }

  if (name.starts_with(framework_command_prefix)) {
    framework.dispatch(window_label, name, payload, std::move(reply));
    return;
  }
  // reply is moved into dispatch_command, so a copy is kept to answer when the dispatcher reports
  // the name as unknown.
  commands::ReplyFn keep = reply;
  if (!dispatcher.dispatch_command(name, std::move(payload), std::move(reply)))
    keep(commands::Reply::error(commands::Dispatcher::not_found_message(name)));
}

}  // namespace kova::shell
