// The page's web view inside the application's window, on the system's web
// view runtime: its environment and controller, the page served from the
// embedded files at the application's own origin through web-resource
// requests, navigation kept to that origin, the bridge's transport over web
// messages, and the settings the window asks for.
//
// Transport: the page posts "<id>:<call>" (the call as the bridge writes it);
// the window answers with "r<id>:<answer>" and hands events over as
// "e<batch>". A small script, injected with the bridge before any page script
// runs, gives the bridge the reply-carrying channel it posts to.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/app_context.h"
#include "shell/win32/runtime_discovery.h"
#include "shell/win32/webview_com.h"
#include "shell/window_background.h"

namespace kova::shell::win32 {

// The page's origin in the web view: a name below .localhost never leaves
// the machine, and every request for it is answered from the embedded files.
std::string web_origin(const AppContext& context);

// The script put into every document before its own scripts.
std::string injected_script(const AppContext& context);

class WebViewHost {
 public:
  struct Handlers {
    // A call from the page; answer receives the answer text, exactly once,
    // on any thread.
    std::function<void(const std::string& call, std::function<void(std::string answer)> answer)> call;
    // The page is about to be replaced by a new document of its origin.
    std::function<void()> page_replaced;
    // The runtime failed for good (its browser process ended, or it could
    // not start): the message for the user.
    std::function<void(const std::string& message)> failed;
    // Opens an outside address with the system.
    std::function<void(const std::string& url)> open_outside;
  };

  WebViewHost(const AppContext& context, HWND parent, Handlers handlers);
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Loads the runtime's library and asks it for an environment; the rest
  // follows as the runtime answers. A failure here is returned, not reported.
  HRESULT start(const RuntimeLocation& runtime, const std::wstring& user_data_folder,
                std::optional<Colour> background);

  void resize();
  void set_background(Colour colour);
  // Hands a text to the page (an answer or a batch of events); dropped while
  // no page is there yet.
  void post(const std::string& text);
  bool has_view() const { return view_ != nullptr; }

 private:
  HRESULT on_environment(HRESULT result, webview::ICoreWebView2Environment* environment);
  HRESULT on_controller(HRESULT result, webview::ICoreWebView2Controller* controller);
  void configure_settings();
  void add_event_handlers();
  void serve(webview::ICoreWebView2WebResourceRequestedEventArgs* args);
  void on_navigation_starting(webview::ICoreWebView2NavigationStartingEventArgs* args);
  void on_new_window(webview::ICoreWebView2NewWindowRequestedEventArgs* args);
  void on_web_message(webview::ICoreWebView2WebMessageReceivedEventArgs* args);
  bool is_own(const std::string& uri) const;
  void fail(const std::string& message);

  const AppContext& context_;
  HWND parent_;
  Handlers handlers_;
  std::string origin_;
  std::optional<Colour> background_;
  HMODULE runtime_library_ = nullptr;
  webview::ICoreWebView2Environment* environment_ = nullptr;
  webview::ICoreWebView2Controller* controller_ = nullptr;
  webview::ICoreWebView2* view_ = nullptr;
};

}  // namespace kova::shell::win32
