// The application's one window: a GTK window holding the web view that shows
// the embedded page. It serves the page from its own origin, carries the
// bridge's calls to the command dispatcher and the framework commands, pumps
// native events into the page once per main-loop turn, keeps the web view on
// its own origin, and asks the window-event handler before it closes.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "shell/app_context.h"
#include "shell/event_hub.h"
#include "shell/framework_commands.h"
#include "shell/window_background.h"
#include "shell/window_events.h"

namespace kova::shell {

struct WindowOptions {
  std::string data_dir;  // web storage (local storage) lives below it
  std::string cache_dir;
  std::string background_file;  // the page's background colour, kept for the next start
  bool automation = false;      // tests only: let a WebDriver session drive the view
};

class MainWindow final : public WindowControl, public NativeDialogs {
 public:
  using CloseHandler = std::function<bool(WindowEvent)>;  // true: refuse

  MainWindow(const AppContext& context, const WindowOptions& options, commands::Dispatcher& dispatcher,
             EventHub& events, CloseHandler on_window_event);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Framework commands beyond the standard ones (test hooks).
  FrameworkCommands& framework() { return *framework_; }

  void show();
  GtkWindow* gtk_window() const { return window_; }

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
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession* session, gpointer self);
  static gboolean deliver_events(gpointer self);
  static gboolean on_first_draw(GtkWidget* widget, cairo_t* cairo, gpointer self);
  static gboolean start_page(gpointer self);
  static gboolean start_page_at_the_latest(gpointer self);

  // The web view is made once the window has drawn its first frame, or after
  // this long should the window not be drawn.
  static constexpr guint kViewAtTheLatestMs = 250;

  void serve(WebKitURISchemeRequest* request);
  void handle_call(const std::string& message, commands::ReplyFn reply);
  bool is_own_page(const char* uri) const;
  GdkWindowState window_state() const;
  void set_icons();
  void create_view();
  void paint_background(Colour colour);

  const AppContext& context_;
  commands::Dispatcher& dispatcher_;
  EventHub& events_;
  CloseHandler on_window_event_;
  std::unique_ptr<FrameworkCommands> framework_;
  WindowOptions options_;
  RememberedBackground background_file_;
  std::optional<Colour> background_;
  GtkCssProvider* background_css_ = nullptr;
  gulong first_draw_ = 0;
  guint view_deadline_ = 0;  // the source that makes the view should the window not be drawn

  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
};

}  // namespace kova::shell
