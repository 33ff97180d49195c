#include "shell/main_window.h"

#include <libsoup/soup.h>

#include <atomic>
#include <string_view>

#include "platform/graphics.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "shell/bridge_call.h"
#include "shell/bridge_script.h"
#include "shell/main_loop.h"
#include "shell/webkit_compat.h"

namespace kova::shell {
namespace {


// One call's answer channel. It answers exactly once, on the event-loop
// thread, whichever thread replies; a call whose reply function is dropped
// unanswered is rejected rather than left pending for ever.
//
// The answer's value is made in the JavaScript context the call's message
// arrived in: the web engine's own context for the values that cross between
// the page and this process, in which it also makes the answers it sends by
// itself. Answers made in a private context of this process had their text
// read after it was freed: a few thousand answers of some hundred bytes ended
// the process in the engine's allocator, or (with the engine's compiler
// turned off) gave the page text with zero bytes in it.
class PendingAnswer {
 public:
  PendingAnswer(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingAnswer() {
    if (!answered_.exchange(true))
      send(commands::Reply{false, R"("the call ended without an answer")"});
    else
      release();
  }
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  void answer(commands::Reply reply) {
    if (answered_.exchange(true)) return;
    send(std::move(reply));
  }

 private:
  void send(commands::Reply reply) {
    WebKitScriptMessageReply* target = reply_;
    JSCContext* context = context_;
    reply_ = nullptr;
    context_ = nullptr;
    on_main_thread([target, context, text = encode_answer(reply.ok, std::move(reply.json))] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(target, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(target);
      g_object_unref(context);
    });
  }
  void release() {
    if (reply_ == nullptr) return;
    WebKitScriptMessageReply* target = reply_;
    JSCContext* context = context_;
    on_main_thread([target, context] {
      webkit_script_message_reply_unref(target);
      g_object_unref(context);
    });
  }

  std::atomic<bool> answered_{false};
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; connect-src 'self' https:; object-src 'none'; "
    "frame-src 'none'; base-uri 'none'; form-action 'none'";

void gbytes_free_string(gpointer data) { delete static_cast<std::string*>(data); }

void finish_with(WebKitURISchemeRequest* request, std::string bytes, const std::string& content_type,
                 int status, const char* reason) {
  auto* owned = new std::string(std::move(bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(), gbytes_free_string, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // Also as a header, so the page's own requests (fetch) see the type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  // Nothing remote is ever loaded into the window: the page's scripts, styles
  // and images come from its own origin. Its only remote traffic is the update
  // check's fallback request over HTTPS.
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

struct DialogDone {
  std::function<void(bool)> done;
};

}  // namespace

MainWindow::MainWindow(const AppContext& context, const WindowOptions& options,
                       commands::Dispatcher& dispatcher, EventHub& events, CloseHandler on_window_event)
    : context_(context),
      dispatcher_(dispatcher),
      events_(events),
      on_window_event_(std::move(on_window_event)),
      options_(options),
      background_file_(options.background_file) {
  framework_ = std::make_unique<FrameworkCommands>(context_, *this, *this, events_,
                                                   [](const std::string& url) -> Status {
                                                     const auto opened = platform::open_with_system(url);
                                                     if (!opened.ok()) return fail(opened.error().message());
                                                     return {};
                                                   });

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, context_.window.title.c_str());
  gtk_window_set_default_size(window_, context_.window.width, context_.window.height);
  GdkGeometry hints{};
  hints.min_width = context_.window.min_width;
  hints.min_height = context_.window.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window_, context_.window.resizable ? TRUE : FALSE);
  if (context_.window.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (context_.window.maximized) gtk_window_maximize(window_);
  set_icons();
  background_css_ = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                 GTK_STYLE_PROVIDER(background_css_), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (const auto remembered = background_file_.read()) paint_background(*remembered);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  events_.set_wake([this] { g_idle_add_full(G_PRIORITY_DEFAULT, deliver_events, this, nullptr); });
}

MainWindow::~MainWindow() {
  events_.set_wake(nullptr);
  events_.close();
  while (g_idle_remove_by_data(this)) {
  }
  if (view_deadline_ != 0) g_source_remove(view_deadline_);
  if (content_ != nullptr) g_object_unref(content_);
  if (web_context_ != nullptr) g_object_unref(web_context_);
  if (background_css_ != nullptr) g_object_unref(background_css_);
}

// The window goes on the screen first, in the page's remembered colour; the
// web view, its processes and the page follow once that first frame is
// drawn (or, should the window not be drawn at once, a moment later), so the
// user sees the window while the web engine starts rather than after.
void MainWindow::show() {
  first_draw_ = g_signal_connect_after(window_, "draw", G_CALLBACK(on_first_draw), this);
  view_deadline_ = g_timeout_add_full(G_PRIORITY_DEFAULT, kViewAtTheLatestMs, start_page_at_the_latest, this, nullptr);
  gtk_widget_show(GTK_WIDGET(window_));
}

gboolean MainWindow::start_page_at_the_latest(gpointer self) {
  static_cast<MainWindow*>(self)->view_deadline_ = 0;
  return start_page(self);
}

gboolean MainWindow::on_first_draw(GtkWidget*, cairo_t*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  g_signal_handler_disconnect(window->window_, window->first_draw_);
  // After the frame: the drawn window reaches the screen before the web
  // engine's start holds the loop.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, start_page, self, nullptr);
  return FALSE;
}

gboolean MainWindow::start_page(gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (window->view_deadline_ != 0) {
    g_source_remove(window->view_deadline_);
    window->view_deadline_ = 0;
  }
  if (window->view_ == nullptr) window->create_view();
  return G_SOURCE_REMOVE;
}

void MainWindow::create_view() {
  web_context_ = compat::new_persistent_context(options_.data_dir, options_.cache_dir);
  webkit_web_context_register_uri_scheme(web_context_, context_.scheme.c_str(), on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Secure, so the page may use storage and reach https like any secure
  // origin; CORS-enabled, so its own requests are not refused as cross-origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, context_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, context_.scheme.c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  content_ = webkit_user_content_manager_new();
  if (context_.inject_bridge) {
    const std::string script = bridge_script(context_.window.label, platform::native_separator());
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, bridge_channel, nullptr);
    const std::string signal = std::string("script-message-with-reply-received::") + bridge_channel;
    g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_script_message), this);
  }

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "enable-back-forward-navigation-gestures", FALSE,
      "javascript-can-open-windows-automatically", FALSE, nullptr);
  // Without a graphics processor the web engine's composited drawing runs on
  // an OpenGL emulation, which made the page's first frame reach the screen
  // about two seconds later than drawing without it, and every later frame
  // slower too (docs/benchmarks.md).
  if (!platform::gpu_available())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                       "user-content-manager", content_, "settings", settings,
                                       "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
                                       nullptr));
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  if (background_) paint_background(*background_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, context_.start_url().c_str());
}

void MainWindow::paint_background(Colour colour) {
  background_ = colour;
  const std::string css = "window { background-color: " + css_hex(colour) + "; }";
  gtk_css_provider_load_from_data(background_css_, css.c_str(), -1, nullptr);
  if (view_ != nullptr) {
    const GdkRGBA rgba{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &rgba);
  }
}

void MainWindow::set_background(Colour colour) {
  paint_background(colour);
  // A colour that cannot be kept only costs the next start its first frame's
  // colour; the page is not told.
  (void)background_file_.remember(colour);
}

void MainWindow::set_icons() {
  GList* icons = nullptr;
  for (const auto& key : context_.icons.keys()) {
    const auto asset = context_.icons.lookup(key);
    if (!asset) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(asset->bytes.data()),
                                                asset->bytes.size(), nullptr) &&
                        gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf != nullptr) icons = g_list_append(icons, g_object_ref(pixbuf));
    if (!loaded) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
  }
  gtk_window_set_icon_list(window_, icons);
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

// ---- the page's origin ----------------------------------------------------

bool MainWindow::is_own_page(const char* uri) const {
  if (uri == nullptr) return false;
  const std::string origin = context_.origin();
  const std::string_view text(uri);
  if (text.size() < origin.size() || text.compare(0, origin.size(), origin) != 0) return false;
  // "kova://app" must not accept "kova://apple".
  return text.size() == origin.size() || text[origin.size()] == '/' || text[origin.size()] == '?' ||
         text[origin.size()] == '#';
}

void MainWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<MainWindow*>(self)->serve(request);
}

void MainWindow::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<ServedAsset> asset;
  if (is_own_page(uri)) asset = context_.assets.lookup(path != nullptr ? path : "/");
  if (!asset) {
    finish_with(request, "Not Found", "text/plain; charset=utf-8", 404, "Not Found");
    return;
  }
  std::string type = asset->mime_type;
  if (!asset->charset.empty()) type += "; charset=" + asset->charset;
  finish_with(request, std::move(asset->bytes), type, 200, "OK");
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view text = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (window->is_own_page(uri) || text == "about:blank" || text == "about:srcdoc")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Nothing else is ever shown in this window, and no second window opens:
  // outside addresses go to the system's handler, everything else nowhere.
  webkit_policy_decision_ignore(decision);
  // The same schemes as the page's opener may open, so a link and a call of
  // the opener never disagree.
  const std::string scheme = url_scheme(text);
  if (!scheme.empty() &&
      window->context_.capabilities.allows_url_scheme(window->context_.window.label, scheme))
    (void)platform::open_with_system(text);
  return TRUE;
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document has no listeners yet; the old page's must not keep
  // events flowing to nobody.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<MainWindow*>(self)->events_.reset();
}

// ---- the bridge -----------------------------------------------------------

gboolean MainWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                       WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  auto pending = std::make_shared<PendingAnswer>(reply, jsc_value_get_context(value));
  commands::ReplyFn answer = [pending](commands::Reply r) { pending->answer(std::move(r)); };

  // Commands are answered only for the page this application serves.
  if (window->view_ == nullptr || !window->is_own_page(webkit_web_view_get_uri(window->view_))) {
    answer(commands::Reply{false, R"("commands are answered only for the application's own page")"});
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    answer(commands::Reply{false, R"("malformed bridge message")"});
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  const std::string message = text != nullptr ? text : "";
  g_free(text);
  window->handle_call(message, std::move(answer));
  return TRUE;
}

void MainWindow::handle_call(const std::string& message, commands::ReplyFn reply) {
  route_bridge_call(message, context_.window.label, *framework_, dispatcher_, std::move(reply));
}

gboolean MainWindow::deliver_events(gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  const std::string batch = window->events_.take_batch();
  if (!batch.empty() && window->view_ != nullptr)
    compat::evaluate_script(window->view_, deliver_events_call(batch));
  return G_SOURCE_REMOVE;
}

// ---- window events --------------------------------------------------------

gboolean MainWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  return window->on_window_event_(WindowEvent::CloseRequested) ? TRUE : FALSE;
}

// ---- automation (tests only) ----------------------------------------------

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, window->context_.identity.product_name.c_str());
  webkit_application_info_set_version(info, 1, 1, 2);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* MainWindow::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  // The session drives the application's own view; no second one is made.
  return static_cast<MainWindow*>(self)->view_;
}

// ---- WindowControl ---------------------------------------------------------

GdkWindowState MainWindow::window_state() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  return gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

std::string MainWindow::title() const {
  const char* text = gtk_window_get_title(window_);
  return text != nullptr ? text : "";
}

Size MainWindow::inner_size() const {
  GtkWidget* content = view_ != nullptr ? GTK_WIDGET(view_) : GTK_WIDGET(window_);
  return {gtk_widget_get_allocated_width(content), gtk_widget_get_allocated_height(content)};
}

Size MainWindow::outer_size() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) return inner_size();
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  return {frame.width, frame.height};
}

Position MainWindow::inner_position() const {
  GdkWindow* gdk = gtk_widget_get_window(view_ != nullptr ? GTK_WIDGET(view_) : GTK_WIDGET(window_));
  Position position;
  if (gdk != nullptr) gdk_window_get_origin(gdk, &position.x, &position.y);
  return position;
}

Position MainWindow::outer_position() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) return {};
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  return {frame.x, frame.y};
}

double MainWindow::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }
bool MainWindow::is_maximized() const { return gtk_window_is_maximized(window_) != FALSE; }
bool MainWindow::is_minimized() const { return (window_state() & GDK_WINDOW_STATE_ICONIFIED) != 0; }
bool MainWindow::is_fullscreen() const { return (window_state() & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
bool MainWindow::is_focused() const { return gtk_window_is_active(window_) != FALSE; }
bool MainWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE; }
bool MainWindow::is_resizable() const { return gtk_window_get_resizable(window_) != FALSE; }
bool MainWindow::is_decorated() const { return gtk_window_get_decorated(window_) != FALSE; }
void MainWindow::maximize() { gtk_window_maximize(window_); }
void MainWindow::unmaximize() { gtk_window_unmaximize(window_); }
void MainWindow::minimize() { gtk_window_iconify(window_); }
void MainWindow::close() { gtk_window_close(window_); }
void MainWindow::set_title(const std::string& title) { gtk_window_set_title(window_, title.c_str()); }
void MainWindow::set_size(Size size) { gtk_window_resize(window_, size.width, size.height); }

// ---- NativeDialogs ---------------------------------------------------------

void MainWindow::message(const std::string& title, const std::string& text, std::function<void()> closed) {
  GtkWidget* box = gtk_message_dialog_new(
      window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  auto* done = new DialogDone{[closed = std::move(closed)](bool) { closed(); }};
  g_signal_connect_data(
      box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer data) {
        auto* d = static_cast<DialogDone*>(data);
        auto callback = std::move(d->done);
        gtk_widget_destroy(GTK_WIDGET(dialog));
        if (callback) callback(true);
      }),
      done, [](gpointer data, GClosure*) { delete static_cast<DialogDone*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_widget_show(box);
}

void MainWindow::ask(const std::string& title, const std::string& text,
                     std::function<void(bool ok)> answered) {
  GtkWidget* box = gtk_message_dialog_new(
      window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  auto* done = new DialogDone{std::move(answered)};
  g_signal_connect_data(
      box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        auto* d = static_cast<DialogDone*>(data);
        auto callback = std::move(d->done);
        gtk_widget_destroy(GTK_WIDGET(dialog));
        if (callback) callback(response == GTK_RESPONSE_OK);
      }),
      done, [](gpointer data, GClosure*) { delete static_cast<DialogDone*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_widget_show(box);
}

}  // namespace kova::shell
