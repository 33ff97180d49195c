/*
 * Registers every framework command by name in a map when the object is built. dispatch checks, in
 * order, the capability of the calling window, that the handler exists and that the payload is
 * JSON. It then runs the handler and turns an exception thrown while reading arguments into an
 * error reply. Queries wrap a function that takes no arguments and returns JSON. The two boxes
 * keep a copy of the reply and answer only when the user closes them.
 */
#include "shell/framework_commands.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/models_json.h"

namespace kova::shell {
namespace {

using commands::Reply;
using nlohmann::json;

Reply value(const json& v) { return Reply::value(models::to_json(v)); }

// A box's title is a courtesy: one that is missing or not text gives way to
// the fallback instead of refusing the box.
std::string title_or(const commands::Args& args, const std::string& fallback) {
  // optional gives nothing when the title is absent and throws ArgError when it is not text; both
  // cases fall back to the given title.
  try {
    return args.optional<std::string>("title").value_or(fallback);
  } catch (const commands::ArgError&) {
    return fallback;
  }
}

json size_json(Size size) { return json{{"width", size.width}, {"height", size.height}}; }
json position_json(Position position) { return json{{"x", position.x}, {"y", position.y}}; }

// The window's own limit; larger sizes are clamped rather than wrapped.
int window_length(std::uint64_t pixels) {
  // For example, a width of 5000000000 becomes 2147483647.
  return static_cast<int>(std::min<std::uint64_t>(pixels, std::numeric_limits<int>::max()));
}

}  // namespace

std::string url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // Digits, '+', '-' and '.' are allowed only after the first character, which must be a letter.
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

  // The page picks the id and gets it back as the value, which it later passes to unlisten.
  add("plugin:event.listen",
      [this](const std::string&, const commands::Args& args, commands::ReplyFn& reply) {
        const auto event = args.required<std::string>("event");
        const auto id = args.required<std::uint64_t>("id");
        events_.listen(event, id);
        reply(value(id));
      });
  add("plugin:event.unlisten",
      [this](const std::string&, const commands::Args& args, commands::ReplyFn& reply) {
        // Replies null whether or not the id was known.
        events_.unlisten(args.required<std::uint64_t>("id"));
        reply(Reply::null());
      });

  // The label comes from the context, not from the window.
  add_query("plugin:window.label", [this] { return json(context_.window.label); });
  add_query("plugin:window.title", [this] { return json(window_.title()); });
  add_query("plugin:window.inner_size", [this] { return size_json(window_.inner_size()); });
  add_query("plugin:window.outer_size", [this] { return size_json(window_.outer_size()); });
  add_query("plugin:window.inner_position", [this] { return position_json(window_.inner_position()); });
  add_query("plugin:window.outer_position", [this] { return position_json(window_.outer_position()); });
  add_query("plugin:window.scale_factor", [this] { return json(window_.scale_factor()); });

  using Flag = bool (WindowControl::*)() const;
  const std::pair<const char*, Flag> flags[] = {
      {"plugin:window.is_maximized", &WindowControl::is_maximized},
      {"plugin:window.is_minimized", &WindowControl::is_minimized},
      {"plugin:window.is_fullscreen", &WindowControl::is_fullscreen},
      {"plugin:window.is_focused", &WindowControl::is_focused},
      {"plugin:window.is_visible", &WindowControl::is_visible},
      {"plugin:window.is_resizable", &WindowControl::is_resizable},
      {"plugin:window.is_decorated", &WindowControl::is_decorated},
  };
  // Each member pointer is captured by value, so every lambda calls its own flag after the array
  // is gone.
  for (const auto& [name, flag] : flags) add_query(name, [this, flag] { return json((window_.*flag)()); });

  using Change = void (WindowControl::*)();
  // Registered even though the default table grants none of them, so calls from `main` are refused
  // before they reach these handlers.
  const std::pair<const char*, Change> changes[] = {
      {"plugin:window.maximize", &WindowControl::maximize},
      {"plugin:window.unmaximize", &WindowControl::unmaximize},
      {"plugin:window.minimize", &WindowControl::minimize},
      {"plugin:window.close", &WindowControl::close},
  };
  for (const auto& [name, change] : changes) {
    add(name, [this, change](const std::string&, const commands::Args&, commands::ReplyFn& reply) {
      (window_.*change)();
      reply(Reply::null());
    });
  }
  add("plugin:window.set_title",
      [this](const std::string&, const commands::Args& args, commands::ReplyFn& reply) {
        window_.set_title(args.required<std::string>("title"));
        reply(Reply::null());
      });
  add("plugin:window.set_size",
      [this](const std::string&, const commands::Args& args, commands::ReplyFn& reply) {
        // Sizes above the int range are clamped by window_length.
        const int width = window_length(args.required<std::uint64_t>("width"));
        const int height = window_length(args.required<std::uint64_t>("height"));
        window_.set_size({width, height});
        reply(Reply::null());
      });

  add("plugin:window.set_background_color",
      [this](const std::string&, const commands::Args& args, commands::ReplyFn& reply) {
        const auto text = args.required<std::string>("color");
        const auto colour = parse_css_colour(text);
        if (!colour) {
          // The message quotes the rejected text as a JSON string.
          reply(Reply::error("invalid args `color` for command `plugin:window.set_background_color`: "
                             "expected an opaque colour as #rrggbb or rgb(r, g, b), found " +
                             models::json_string(text)));
          return;
        }
        window_.set_background(*colour);
        reply(Reply::null());
      });

  add("plugin:dialog.message",
      [this](const std::string&, const commands::Args& args, commands::ReplyFn& reply) {
        const auto text = args.required<std::string>("message");
        const auto title = title_or(args, context_.identity.product_name);
        // The reply is copied into the callback and the handler returns without answering; the
        // answer comes when the box closes.
        dialogs_.message(title, text, [reply] { reply(Reply::null()); });
      });
  add("plugin:dialog.ask", [this](const std::string&, const commands::Args& args, commands::ReplyFn& reply) {
    const auto text = args.required<std::string>("message");
    const auto title = title_or(args, context_.identity.product_name);
    dialogs_.ask(title, text, [reply](bool ok) { reply(value(ok)); });
  });

  add("plugin:opener.open_url",
      [this](const std::string& label, const commands::Args& args, commands::ReplyFn& reply) {
        const auto url = args.required<std::string>("url");
        const std::string scheme = url_scheme(url);
        // The scheme is checked against the capabilities of the calling window, so an address with
        // no scheme, or with one outside the list, is refused before the opener runs.
        if (scheme.empty() || !context_.capabilities.allows_url_scheme(label, scheme)) {
          reply(Reply::error("Not allowed to open url " + url));
          return;
        }
        const Status opened = opener_(url);
        // The opener's own failure text goes to the page unchanged.
        reply(opened.ok() ? Reply::null() : Reply::error(opened.error()));
      });
}

void FrameworkCommands::add(std::string name, Handler handler) {
  // emplace leaves an existing entry alone, so adding a name twice keeps the first handler.
  handlers_.emplace(std::move(name), std::move(handler));
}

void FrameworkCommands::add_query(std::string name, std::function<json()> query) {
  add(std::move(name), [query = std::move(query)](const std::string&, const commands::Args&,
                                                  commands::ReplyFn& reply) { reply(value(query())); });
}

std::vector<std::string> FrameworkCommands::implemented() const {
  std::vector<std::string> out;
  // The map is sorted by name, so the list comes out in sorted order.
  for (const auto& entry : handlers_) out.push_back(entry.first);
  return out;
}

void FrameworkCommands::dispatch(std::string_view window_label, std::string_view name,
                                 const commands::Payload& payload, commands::ReplyFn reply) {
  // The capability check comes first, so a name that is neither granted nor implemented gets the
  // refusal rather than not-found.
  if (!context_.capabilities.allows(window_label, name)) {
    reply(Reply::error(CapabilityTable::refusal_message(window_label, name)));
    return;
  }
  const auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    reply(Reply::error(commands::Dispatcher::not_found_message(name)));
    return;
  }
  // Only JSON payloads reach the handlers, since they read named arguments.
  if (payload.is_bytes) {
    reply(Reply::error("invalid args for command `" + std::string(name) +
                       "`: the IPC call used a bytes payload"));
    return;
  }
  // Handlers throw only while reading their arguments, before they reply.
  try {
    it->second(std::string(window_label), commands::Args(name, payload), reply);
  } catch (const std::exception& e) {
    // Handlers throw only before they reply, so this error reply is the call's only answer.
    reply(Reply::error(e.what()));
  }
}

}  // namespace kova::shell
