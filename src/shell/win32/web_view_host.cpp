/*
 * Hosts the page in a web view inside the parent window through a chain of asynchronous steps.
 * start loads the runtime's library and asks it for an environment, on_environment asks that for a
 * controller, and on_controller takes the view, applies the settings, registers the event handlers
 * and injects the transport and bridge script before it navigates to the page. Each request to the
 * runtime goes through with_handler, which wraps one function in a one-method COM object. Once the
 * page runs, serve answers requests to the application's origin from the embedded assets, outside
 * navigations and new windows go to open_outside, and "<id>:<call>" messages reach the call
 * handler, whose answer returns as "r<id>:<answer>"; failures at any step go to the failed
 * handler.
 */
#include "shell/win32/web_view_host.h"

#include <objbase.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "platform/win32/wide_text.h"
#include "shell/bridge_script.h"
#include "shell/framework_commands.h"

namespace kova::shell::win32 {
namespace {

using namespace webview;
using platform::win32::from_wide_lossy;
using platform::win32::to_wide;

// One COM object around a function: the handler interfaces each have a
// single Invoke. COM objects end through Release, never through a pointer to
// their interface, so the interfaces have no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <typename Interface, typename... Args>
class Callback final : public Interface {
 public:
  // The iid is the handler interface's own id, so QueryInterface can answer for it as well as for
  // IUnknown.
  Callback(const GUID& iid, std::function<HRESULT(Args...)> function)
      : iid_(iid), function_(std::move(function)) {}

  // Only IUnknown and the one iid given are answered; any other id gets E_NOINTERFACE and a null
  // out pointer, as COM requires.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // The cast goes through Interface* so the caller receives the interface base's address.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count is atomic so AddRef and Release from different threads do not race.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The last Release deletes the object; the returned count is read before deletion, so nothing
  // touches the object afterwards.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // Forwards the runtime's arguments unchanged and returns the function's HRESULT to the runtime.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  // Private, so only Release can end the object; deleting it directly or putting it on the stack
  // does not compile.
  ~Callback() = default;

  GUID iid_;
  std::function<HRESULT(Args...)> function_;
  // Starts at 1: the creator holds the first reference, and with_handler gives it up after
  // registering.
  std::atomic<ULONG> references_{1};
};
#pragma GCC diagnostic pop

// Hands a new handler to a registration and lets go of our own reference.
template <typename Interface, typename... Args, typename Use>
HRESULT with_handler(const GUID& iid, std::type_identity_t<std::function<HRESULT(Args...)>> function,
                     const Use& use) {
  // Args cannot be deduced from a lambda (type_identity_t blocks it), so callers name them
  // explicitly and the lambda converts to the std::function.
  auto* handler = new Callback<Interface, Args...>(iid, std::move(function));
  // By COM convention the callee takes its own reference if it keeps the handler, so releasing
  // ours afterwards leaves the runtime as the only owner; if it kept nothing, the handler is
  // deleted here.
  const HRESULT result = use(handler);
  handler->Release();
  return result;
}

// Takes ownership of a string the runtime allocated: converts it, then frees it with
// CoTaskMemFree. A null pointer gives an empty string and frees nothing.
std::string take_text(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = from_wide_lossy(text);
  ::CoTaskMemFree(text);
  return out;
}

// Resets the pointer to null, so a second release of the same member does nothing.
template <typename T>
void release(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// The same policy as the other platform's window: the page loads nothing
// from elsewhere; its only remote traffic is the update check over HTTPS.
constexpr const char* content_security_policy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; connect-src 'self' https:; object-src 'none'; "
    "frame-src 'none'; base-uri 'none'; form-action 'none'";

// Gives the bridge the channel it posts calls to, on top of the web view's
// message port: each call carries an id, and its answer comes back with it.
constexpr const char* transport_script = R"JS((function () {
  'use strict';
  const port = window.chrome && window.chrome.webview;
  if (!port || window.webkit) return;
  const waiting = new Map();
  let next = 1;
  port.addEventListener('message', function (e) {
    const text = typeof e.data === 'string' ? e.data : '';
    if (text[0] === 'r') {
      const colon = text.indexOf(':');
      const id = Number(text.slice(1, colon));
      const settle = waiting.get(id);
      if (!settle) return;
      waiting.delete(id);
      settle(text.slice(colon + 1));
    } else if (text[0] === 'e') {
      if (window.kova && window.kova.__deliver) window.kova.__deliver(text.slice(1));
    }
  });
  const channel = Object.freeze({
    postMessage: function (message) {
      return new Promise(function (resolve) {
        const id = next++;
        waiting.set(id, resolve);
        port.postMessage(id + ':' + message);
      });
    }
  });
  const handlers = {};
  handlers[@CHANNEL@] = channel;
  Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: Object.freeze(handlers) }) });
})();
)JS";

}  // namespace

std::string web_origin(const AppContext& context) {
  return "https://" + context.host + "." + context.scheme + ".localhost";
}

// The transport is placed before the bridge script so window.webkit.messageHandlers already exists
// when the bridge runs.
std::string injected_script(const AppContext& context) {
  std::string transport(transport_script);
  const std::string channel = std::string("'") + bridge_channel + "'";
  // 9 is the length of "@CHANNEL@"; the channel name is wrapped in single quotes so it becomes a
  // JavaScript string literal used as the property key.
  transport.replace(transport.find("@CHANNEL@"), 9, channel);
  return transport + bridge_script(context.window.label, '\\');
}

// The origin is computed once here; every request, navigation and message check compares against
// it.
WebViewHost::WebViewHost(const AppContext& context, HWND parent, Handlers handlers)
    : context_(context), parent_(parent), handlers_(std::move(handlers)), origin_(web_origin(context)) {}

// The controller is closed before any reference is released, and the view, controller and
// environment are released in that order.
WebViewHost::~WebViewHost() {
  if (controller_ != nullptr) controller_->Close();
  release(view_);
  release(controller_);
  release(environment_);
  // The runtime's library stays loaded: its threads may still be winding down.
}

// background is stored first, because the controller that applies it only arrives later, in
// on_controller.
HRESULT WebViewHost::start(const RuntimeLocation& runtime, const std::wstring& user_data_folder,
                           std::optional<shell::Colour> background) {
  background_ = background;
  // Its own folder first for the libraries it brings along.
  runtime_library_ = ::LoadLibraryExW(runtime.library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // A missing or unloadable library is returned as the Win32 error made into an HRESULT; nothing
  // is reported through fail.
  if (runtime_library_ == nullptr) return HRESULT_FROM_WIN32(::GetLastError());
  // The cast passes through void* to turn the FARPROC into the entry point's exact signature.
  const auto create = reinterpret_cast<CreateEnvironmentFunction>(
      reinterpret_cast<void*>(::GetProcAddress(runtime_library_, create_environment_entry)));
  if (create == nullptr) return HRESULT_FROM_WIN32(::GetLastError());
  // Maps the location's kind to the number the entry point expects.
  const int kind =
      runtime.kind == RuntimeKind::FixedVersion ? runtime_kind_fixed_version : runtime_kind_installed;
  // The completion lambda captures this, so the host must still exist when the runtime answers.
  return with_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                      ICoreWebView2Environment*>(
      iid_environment_completed_handler,
      [this](HRESULT result, ICoreWebView2Environment* environment) {
        return on_environment(result, environment);
      },
      [&](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
        // user_data_folder is read only during this synchronous call, so capturing it by reference
        // is enough. The HRESULT returned is whether the request was accepted; the environment
        // itself arrives in on_environment.
        return create(true, kind, user_data_folder.c_str(), nullptr, handler);
      });
}

// Always returns S_OK to the runtime; any failure goes to the failed handler instead. For example,
// E_FAIL (0x80004005) appears in the message as "error 2147500037".
HRESULT WebViewHost::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    fail("The web view could not be started (error " + std::to_string(static_cast<unsigned long>(result)) +
         ").");
    return S_OK;
  }
  // The pointer handed to Invoke is only borrowed, so the AddRef keeps it for later; the
  // destructor releases it.
  environment_ = environment;
  environment_->AddRef();
  const HRESULT asked = with_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                     ICoreWebView2Controller*>(
      iid_controller_completed_handler,
      [this](HRESULT done, ICoreWebView2Controller* controller) { return on_controller(done, controller); },
      [this](ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
        return environment_->CreateCoreWebView2Controller(parent_, handler);
      });
  // A refused controller request is reported here, because on_controller will never run.
  if (FAILED(asked))
    fail("The web view could not be started (error " + std::to_string(static_cast<unsigned long>(asked)) +
         ").");
  return S_OK;
}

// Takes the controller, then the view, and sets everything up before the page is opened.
HRESULT WebViewHost::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    fail("The web view could not be started (error " + std::to_string(static_cast<unsigned long>(result)) +
         ").");
    return S_OK;
  }
  controller_ = controller;
  controller_->AddRef();
  // A colour given before the controller existed was only stored, so it is applied now.
  if (background_) set_background(*background_);
  // get_CoreWebView2 returns a reference the caller owns; view_ is released in the destructor.
  if (FAILED(controller_->get_CoreWebView2(&view_)) || view_ == nullptr) {
    fail("The web view could not be started.");
    return S_OK;
  }
  // The settings and event handlers are in place before the first navigation, so the first request
  // already reaches serve.
  configure_settings();
  add_event_handlers();
  resize();
  controller_->put_IsVisible(TRUE);

  // The page is opened once the bridge is in place for its first document.
  const std::wstring script = to_wide(injected_script(context_));
  const std::wstring start = to_wide(origin_ + context_.window.page);
  // start is captured by value because the completion runs after this function returns; script is
  // captured by reference because only the synchronous registration reads it.
  with_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
      iid_add_script_completed_handler,
      [this, start](HRESULT added, LPCWSTR) {
        if (FAILED(added)) {
          fail("The web view refused the page's bridge.");
          return S_OK;
        }
        // Navigation starts only after the script is registered, so the bridge is present in the
        // first document.
        view_->Navigate(start.c_str());
        return S_OK;
      },
      [this, &script](ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
        return view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), handler);
      });
  return S_OK;
}

// If the settings object cannot be obtained, the runtime's defaults stay as they are and nothing
// is reported.
void WebViewHost::configure_settings() {
  ICoreWebView2Settings* settings = nullptr;
  if (FAILED(view_->get_Settings(&settings)) || settings == nullptr) return;
  settings->put_IsScriptEnabled(TRUE);
  settings->put_IsWebMessageEnabled(TRUE);
  // The page's prompt stays the web view's own; alert and confirm are the
  // bridge's native boxes.
  settings->put_AreDefaultScriptDialogsEnabled(TRUE);
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->Release();
}

// The one token is overwritten by each registration and none is kept, so no handler here is ever
// removed.
void WebViewHost::add_event_handlers() {
  EventToken token{};
  const std::wstring filter = to_wide(origin_ + "/*");
  view_->AddWebResourceRequestedFilter(filter.c_str(), resource_context_all);
  with_handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
               ICoreWebView2WebResourceRequestedEventArgs*>(
      iid_web_resource_requested_handler,
      [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        serve(args);
        return S_OK;
      },
      [&](ICoreWebView2WebResourceRequestedEventHandler* handler) {
        return view_->add_WebResourceRequested(handler, &token);
      });
  with_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
               ICoreWebView2NavigationStartingEventArgs*>(
      iid_navigation_starting_handler,
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        on_navigation_starting(args);
        return S_OK;
      },
      [&](ICoreWebView2NavigationStartingEventHandler* handler) {
        return view_->add_NavigationStarting(handler, &token);
      });
  with_handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
               ICoreWebView2NewWindowRequestedEventArgs*>(
      iid_new_window_requested_handler,
      [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        on_new_window(args);
        return S_OK;
      },
      [&](ICoreWebView2NewWindowRequestedEventHandler* handler) {
        return view_->add_NewWindowRequested(handler, &token);
      });
  with_handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
               ICoreWebView2WebMessageReceivedEventArgs*>(
      iid_web_message_received_handler,
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        on_web_message(args);
        return S_OK;
      },
      [&](ICoreWebView2WebMessageReceivedEventHandler* handler) {
        return view_->add_WebMessageReceived(handler, &token);
      });
  with_handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
      iid_process_failed_handler,
      [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        // The kind defaults to a browser-process exit, so if the kind cannot be read, the failure
        // is treated as permanent.
        int kind = browser_process_exited;
        args->get_ProcessFailedKind(&kind);
        // A page's own process can be started again by reloading; without
        // the browser process the web view is gone for good.
        if (kind == browser_process_exited)
          fail("The web view stopped unexpectedly.");
        else
          view_->Reload();
        return S_OK;
      },
      [&](ICoreWebView2ProcessFailedEventHandler* handler) {
        return view_->add_ProcessFailed(handler, &token);
      });
}

// Compares the whole origin as a prefix and then requires the next character to end the host.
bool WebViewHost::is_own(const std::string& uri) const {
  if (uri.size() < origin_.size() || uri.compare(0, origin_.size(), origin_) != 0) return false;
  // "https://app.kova.localhost" must not accept "https://app.kova.localhost.example".
  return uri.size() == origin_.size() || uri[origin_.size()] == '/' || uri[origin_.size()] == '?' ||
         uri[origin_.size()] == '#';
}

void WebViewHost::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ICoreWebView2WebResourceRequest* request = nullptr;
  if (FAILED(args->get_Request(&request)) || request == nullptr) return;
  LPWSTR raw = nullptr;
  request->get_Uri(&raw);
  const std::string uri = take_text(raw);
  request->Release();

  std::optional<ServedAsset> asset;
  // A URI outside the origin never reaches the assets and gets the 404 reply.
  if (is_own(uri)) asset = context_.assets.lookup(uri.substr(origin_.size()));
  int status = 200;
  std::wstring reason = L"OK";
  std::string content_type = "text/plain; charset=utf-8";
  std::string bytes = "Not Found";
  if (asset) {
    // For example mime "text/html" with charset "utf-8" gives "text/html; charset=utf-8"; an empty
    // charset leaves the mime type alone.
    content_type = asset->mime_type + (asset->charset.empty() ? "" : "; charset=" + asset->charset);
    bytes = std::move(asset->bytes);
  } else {
    status = 404;
    reason = L"Not Found";
  }
  // The headers are joined with CRLF, and every reply, the 404 included, carries the content
  // security policy.
  const std::wstring headers =
      to_wide("Content-Type: " + content_type + "\r\nContent-Security-Policy: " + content_security_policy);
  // SHCreateMemStream copies the buffer, so the stream does not depend on bytes once it is made.
  IStream* stream =
      ::SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
  // Without a stream no response is set.
  if (stream == nullptr) return;
  ICoreWebView2WebResourceResponse* response = nullptr;
  if (SUCCEEDED(environment_->CreateWebResourceResponse(stream, status, reason.c_str(), headers.c_str(),
                                                        &response)) &&
      response != nullptr) {
    // The arguments take their own reference to the response, so ours is released right after.
    args->put_Response(response);
    response->Release();
  }
  stream->Release();
}

// Navigations within the origin and to about:blank go ahead, but only one within the origin counts
// as replacing the page.
void WebViewHost::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR raw = nullptr;
  args->get_Uri(&raw);
  const std::string uri = take_text(raw);
  if (is_own(uri) || uri == "about:blank") {
    if (is_own(uri) && handlers_.page_replaced) handlers_.page_replaced();
    return;
  }
  // Nothing else is ever shown in this window: outside addresses go to the
  // system's handler, everything else nowhere.
  args->put_Cancel(TRUE);
  if (handlers_.open_outside) handlers_.open_outside(uri);
}

// Marking the request handled without supplying a window stops the runtime from opening one; the
// address goes to open_outside.
void WebViewHost::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  LPWSTR raw = nullptr;
  args->get_Uri(&raw);
  const std::string uri = take_text(raw);
  // No second window ever opens.
  args->put_Handled(TRUE);
  if (handlers_.open_outside) handlers_.open_outside(uri);
}

// Messages must come from a page of the origin, carry a numeric id of 1 to 15 digits and a colon,
// and be strings; anything else is dropped without an answer.
void WebViewHost::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw = nullptr;
  args->get_Source(&raw);
  // Calls are answered only for a page of the application's own origin.
  if (!is_own(take_text(raw))) return;
  // The previous string was freed by take_text, so the pointer is cleared before it is reused.
  raw = nullptr;
  // Fails for messages that are not strings, such as JSON objects.
  if (FAILED(args->TryGetWebMessageAsString(&raw))) return;
  const std::string message = take_text(raw);
  const auto colon = message.find(':');
  // For example "12:ping" gives colon 2; ":ping" has colon 0 and is rejected, and so is an id
  // longer than 15 characters.
  if (colon == std::string::npos || colon == 0 || colon > 15) return;
  const std::string id = message.substr(0, colon);
  for (char c : id) {
    if (c < '0' || c > '9') return;
  }
  // The answer closure keeps id and this; for "12:ping" answered "pong", the page receives
  // "r12:pong", which the transport matches to request 12.
  handlers_.call(message.substr(colon + 1),
                 [this, id](std::string answer) { post("r" + id + ":" + answer); });
}

// Anything posted before the view exists is dropped, not queued.
void WebViewHost::post(const std::string& text) {
  if (view_ == nullptr) return;
  view_->PostWebMessageAsString(to_wide(text).c_str());
}

// Sizes the web view to the parent's whole client area; it does nothing before the controller
// exists.
void WebViewHost::resize() {
  if (controller_ == nullptr) return;
  RECT bounds{};
  ::GetClientRect(parent_, &bounds);
  controller_->put_Bounds(bounds);
}

// The colour is stored even before the controller exists, so on_controller can apply it later.
void WebViewHost::set_background(shell::Colour colour) {
  background_ = colour;
  if (controller_ == nullptr) return;
  ICoreWebView2Controller2* second = nullptr;
  if (SUCCEEDED(controller_->QueryInterface(iid_controller2, reinterpret_cast<void**>(&second))) &&
      second != nullptr) {
    // Alpha 255 makes the background fully opaque; a controller that does not answer for the
    // second interface keeps its default colour.
    second->put_DefaultBackgroundColor(webview::Colour{255, colour.red, colour.green, colour.blue});
    second->Release();
  }
}

// Does nothing when no failed handler is set.
void WebViewHost::fail(const std::string& message) {
  if (handlers_.failed) handlers_.failed(message);
}

}  // namespace kova::shell::win32
