#include "shell/framework_commands.h"

#include <cstdint>

namespace kova::shell {
namespace {

using commands::Reply;
using nlohmann::json;

Reply value(const json& v) { return Reply{true, v.dump(-1, ' ', false, json::error_handler_t::replace)}; }

Reply error(std::string_view message) {
  return Reply{false, json(std::string(message)).dump(-1, ' ', false, json::error_handler_t::replace)};
}

// Reads one argument; throws the rejection text when it is missing or of the
// wrong type, in the same form as the application's own commands.
template <typename T>
T argument(std::string_view command, const json& args, const char* key) {
  const std::string prefix =
      "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  if (!args.is_object() || !args.contains(key) || args.at(key).is_null())
    throw std::runtime_error(prefix + "command " + std::string(command) + " missing required key " + key);
  try {
    return args.at(key).get<T>();
  } catch (const json::exception& e) {
    throw std::runtime_error(prefix + e.what());
  }
}

std::string optional_text(const json& args, const char* key, std::string fallback) {
  if (args.is_object() && args.contains(key) && args.at(key).is_string())
    return args.at(key).get<std::string>();
  return fallback;
}

json size_json(Size size) { return json{{"width", size.width}, {"height", size.height}}; }
json position_json(Position position) { return json{{"x", position.x}, {"y", position.y}}; }

}  // namespace

std::string url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(i > 0 && other)) return {};
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    scheme += c;
  }
  return scheme;
}

FrameworkCommands::FrameworkCommands(const AppContext& context, WindowControl& window, NativeDialogs& dialogs,
                                     EventHub& events, Opener opener)
    : context_(context), window_(window), dialogs_(dialogs), events_(events), opener_(std::move(opener)) {
  add_query("plugin:app.name", [this] { return json(context_.identity.product_name); });
  add_query("plugin:app.version", [this] { return json(context_.identity.version); });
  add_query("plugin:app.identifier", [this] { return json(context_.identity.identifier); });

  add("plugin:event.listen", [this](const std::string&, const json& args, commands::ReplyFn& reply) {
    const auto event = argument<std::string>("plugin:event.listen", args, "event");
    const auto id = argument<std::uint64_t>("plugin:event.listen", args, "id");
    events_.listen(event, id);
    reply(value(id));
  });
  add("plugin:event.unlisten", [this](const std::string&, const json& args, commands::ReplyFn& reply) {
    const auto id = argument<std::uint64_t>("plugin:event.unlisten", args, "id");
    events_.unlisten(id);
    reply(value(nullptr));
  });

  add_query("plugin:window.label", [this] { return json(context_.window.label); });
  add_query("plugin:window.title", [this] { return json(window_.title()); });
  add_query("plugin:window.inner_size", [this] { return size_json(window_.inner_size()); });
  add_query("plugin:window.outer_size", [this] { return size_json(window_.outer_size()); });
  add_query("plugin:window.inner_position", [this] { return position_json(window_.inner_position()); });
  add_query("plugin:window.outer_position", [this] { return position_json(window_.outer_position()); });
  add_query("plugin:window.scale_factor", [this] { return json(window_.scale_factor()); });
  add_query("plugin:window.is_maximized", [this] { return json(window_.is_maximized()); });
  add_query("plugin:window.is_minimized", [this] { return json(window_.is_minimized()); });
  add_query("plugin:window.is_fullscreen", [this] { return json(window_.is_fullscreen()); });
  add_query("plugin:window.is_focused", [this] { return json(window_.is_focused()); });
  add_query("plugin:window.is_visible", [this] { return json(window_.is_visible()); });
  add_query("plugin:window.is_resizable", [this] { return json(window_.is_resizable()); });
  add_query("plugin:window.is_decorated", [this] { return json(window_.is_decorated()); });

  add("plugin:window.maximize", [this](const std::string&, const json&, commands::ReplyFn& reply) {
    window_.maximize();
    reply(value(nullptr));
  });
  add("plugin:window.unmaximize", [this](const std::string&, const json&, commands::ReplyFn& reply) {
    window_.unmaximize();
    reply(value(nullptr));
  });
  add("plugin:window.minimize", [this](const std::string&, const json&, commands::ReplyFn& reply) {
    window_.minimize();
    reply(value(nullptr));
  });
  add("plugin:window.close", [this](const std::string&, const json&, commands::ReplyFn& reply) {
    window_.close();
    reply(value(nullptr));
  });
  add("plugin:window.set_title", [this](const std::string&, const json& args, commands::ReplyFn& reply) {
    window_.set_title(argument<std::string>("plugin:window.set_title", args, "title"));
    reply(value(nullptr));
  });
  add("plugin:window.set_size", [this](const std::string&, const json& args, commands::ReplyFn& reply) {
    const int width = argument<int>("plugin:window.set_size", args, "width");
    const int height = argument<int>("plugin:window.set_size", args, "height");
    window_.set_size({width, height});
    reply(value(nullptr));
  });

  add("plugin:dialog.message", [this](const std::string&, const json& args, commands::ReplyFn& reply) {
    const auto text = argument<std::string>("plugin:dialog.message", args, "message");
    const auto title = optional_text(args, "title", context_.identity.product_name);
    dialogs_.message(title, text, [reply] { reply(value(nullptr)); });
  });
  add("plugin:dialog.ask", [this](const std::string&, const json& args, commands::ReplyFn& reply) {
    const auto text = argument<std::string>("plugin:dialog.ask", args, "message");
    const auto title = optional_text(args, "title", context_.identity.product_name);
    dialogs_.ask(title, text, [reply](bool ok) { reply(value(ok)); });
  });

  add("plugin:opener.open_url", [this](const std::string& label, const json& args, commands::ReplyFn& reply) {
    const auto url = argument<std::string>("plugin:opener.open_url", args, "url");
    const std::string scheme = url_scheme(url);
    if (scheme.empty() || !context_.capabilities.allows_url_scheme(label, scheme)) {
      reply(error("Not allowed to open url " + url));
      return;
    }
    const Status opened = opener_(url);
    reply(opened.ok() ? value(nullptr) : error(opened.error()));
  });
}

void FrameworkCommands::add(std::string name, Handler handler) {
  handlers_.emplace(std::move(name), std::move(handler));
}

void FrameworkCommands::add_query(std::string name, std::function<json()> query) {
  add(std::move(name), [query = std::move(query)](const std::string&, const json&, commands::ReplyFn& reply) {
    reply(value(query()));
  });
}

std::vector<std::string> FrameworkCommands::implemented() const {
  std::vector<std::string> out;
  for (const auto& entry : handlers_) out.push_back(entry.first);
  return out;
}

void FrameworkCommands::dispatch(std::string_view window_label, std::string_view name,
                                 const commands::Payload& payload, commands::ReplyFn reply) {
  if (!context_.capabilities.allows(window_label, name)) {
    reply(error(CapabilityTable::refusal_message(window_label, name)));
    return;
  }
  const auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    reply(error(commands::Dispatcher::not_found_message(name)));
    return;
  }
  if (payload.is_bytes) {
    reply(error("invalid args for command `" + std::string(name) + "`: the IPC call used a bytes payload"));
    return;
  }
  // Handlers throw only while reading their arguments, before they reply.
  try {
    it->second(std::string(window_label), payload.json, reply);
  } catch (const std::exception& e) {
    reply(error(e.what()));
  }
}

}  // namespace kova::shell
