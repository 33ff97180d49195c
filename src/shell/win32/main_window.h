// The application's one window on Windows: a top-level Win32 window holding
// the web view. It is painted in the page's remembered background colour
// from its first frame, keeps its minimum size in logical pixels at every
// DPI, asks the window-event handler before it closes, runs the bridge's
// calls on its own thread and hands events to the page in order.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "shell/app_context.h"
#include "shell/event_hub.h"
#include "shell/framework_commands.h"
#include "shell/win32/web_view_host.h"
#include "shell/win32/window_thread.h"
#include "shell/window_background.h"
#include "shell/window_events.h"

namespace kova::shell::win32 {

// The window class, which tests and other programs may look for.
inline constexpr const wchar_t* window_class_name = L"KovaBackupWindow";

class MainWindow final : public WindowControl, public NativeDialogs {
 public:
  using CloseHandler = std::function<bool(WindowEvent)>;  // true: refuse

  MainWindow(const AppContext& context, commands::Dispatcher& dispatcher, EventHub& events,
             WindowThread& thread, CloseHandler on_window_event, std::string background_file);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates and shows the window; false when the system refuses.
  bool create();
  HWND handle() const { return window_; }
  FrameworkCommands& framework() { return *framework_; }
  WebViewHost& web_view() { return *web_view_; }
  std::optional<Colour> background() const { return background_; }

  // Ends the application: the window goes without asking, and the loop ends
  // with the code.
  void end(int code);

  // Runs the message loop until the window is gone; the code it ended with.
  int run_loop();

  // WindowControl
  std::string title() const override;
  Size inner_size() const override;
  Size outer_size() const override;
  Position inner_position() const override;
  Position outer_position() const override;
  double scale_factor() const override;
  bool is_maximized() const override;
  bool is_minimized() const override;
  bool is_fullscreen() const override;
  bool is_focused() const override;
  bool is_visible() const override;
  bool is_resizable() const override;
  bool is_decorated() const override;
  void maximize() override;
  void unmaximize() override;
  void minimize() override;
  void close() override;
  void set_title(const std::string& title) override;
  void set_size(Size size) override;
  void set_background(Colour colour) override;

  // NativeDialogs
  void message(const std::string& title, const std::string& text, std::function<void()> closed) override;
  void ask(const std::string& title, const std::string& text, std::function<void(bool ok)> answered) override;

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void handle_call(const std::string& text, std::function<void(std::string)> answer);
  void deliver_events();
  void paint_background(HDC dc);
  int logical(int pixels) const;
  int physical(int logical_pixels) const;

  const AppContext& context_;
  commands::Dispatcher& dispatcher_;
  EventHub& events_;
  WindowThread& thread_;
  CloseHandler on_window_event_;
  RememberedBackground background_file_;
  std::optional<Colour> background_;
  HBRUSH background_brush_ = nullptr;
  std::unique_ptr<FrameworkCommands> framework_;
  std::unique_ptr<WebViewHost> web_view_;
  HWND window_ = nullptr;
  int exit_code_ = 0;
};

}  // namespace kova::shell::win32
