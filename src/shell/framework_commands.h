// The window framework's own commands, as the page reaches them through the
// bridge under names that begin with "plugin:". Each call is first checked
// against the capability table for the calling window; a refused call is
// answered with the refusal and nothing runs. The window, the native boxes
// and the opener sit behind small interfaces so this layer stays free of GTK.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "platform/result.h"
#include "shell/app_context.h"
#include "shell/event_hub.h"
#include "shell/window_background.h"

namespace kova::shell {

struct Size {
  int width = 0;
  int height = 0;
};

struct Position {
  int x = 0;
  int y = 0;
};

// The one window, in logical pixels.
class WindowControl {
 public:
  virtual ~WindowControl() = default;

  virtual std::string title() const = 0;
  virtual Size inner_size() const = 0;
  virtual Size outer_size() const = 0;
  virtual Position inner_position() const = 0;
  virtual Position outer_position() const = 0;
  virtual double scale_factor() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_resizable() const = 0;
  virtual bool is_decorated() const = 0;

  // The changers exist so that the capability table, not their absence, is
  // what keeps the page from moving its window.
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void minimize() = 0;
  virtual void close() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_size(Size size) = 0;
  // The colour shown behind the page (before it draws, and where it draws
  // nothing); the window also remembers it for its next start.
  virtual void set_background(Colour colour) = 0;
};

// Native message and question boxes. Neither holds up the caller: each one
// reports back when the user closes the box.
class NativeDialogs {
 public:
  virtual ~NativeDialogs() = default;
  virtual void message(const std::string& title, const std::string& text, std::function<void()> closed) = 0;
  virtual void ask(const std::string& title, const std::string& text,
                   std::function<void(bool ok)> answered) = 0;
};

using Opener = std::function<Status(const std::string& url)>;

class FrameworkCommands {
 public:
  FrameworkCommands(const AppContext& context, WindowControl& window, NativeDialogs& dialogs,
                    EventHub& events, Opener opener);

  // Answers the call exactly once (possibly later, for the boxes).
  void dispatch(std::string_view window_label, std::string_view name, const commands::Payload& payload,
                commands::ReplyFn reply);

  // Names this layer can run, granted or not.
  std::vector<std::string> implemented() const;

  // A handler answers through the reply exactly once; it may throw only while
  // reading its arguments, before it answers.
  using Handler =
      std::function<void(const std::string& label, const commands::Args& args, commands::ReplyFn&)>;
  void add(std::string name, Handler handler);

 private:
  void add_query(std::string name, std::function<nlohmann::json()> query);

  const AppContext& context_;
  WindowControl& window_;
  NativeDialogs& dialogs_;
  EventHub& events_;
  Opener opener_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

// The scheme of an address, lower-cased, without its colon; empty when the
// text does not begin with a well-formed scheme.
std::string url_scheme(std::string_view url);

}  // namespace kova::shell
