// A stand-in for the web view's runtime library, built by us from the same
// interface declarations as the window: the window finds it through the
// registry as it would find the real runtime, loads it and calls its entry
// point. It renders nothing and runs no script. It records what the window
// asks of it (the user-data folder, settings, injected scripts, resource
// filters, the background colour, navigations) and plays the page's part of
// the bridge from a plan file: it posts the calls the page would post, one at
// a time, and records every answer and event batch the window posts back.
//
// KOVA_STANDIN_LOG   the record, one line per fact
// KOVA_STANDIN_PLAN  the plan, one action per line:
//   call <text>           post "<id>:<text>" from the page's origin, wait for the answer
//   foreign-call <text>   post a call from another origin (never answered)
//   navigate <uri>        a navigation the page starts
//   new-window <uri>      a request for a new window
//   fetch <uri>           a resource request the page makes
//   close                 ask the window to close (WM_CLOSE)
#include <windows.h>
#include <objidl.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"
#include "shell/win32/webview_com.h"

namespace {

using namespace kova::shell::win32::webview;
using kova::platform::win32::from_wide_lossy;
using kova::platform::win32::to_wide;

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// An empty result means either that the variable is unset or that its value needs 2048 or more
// characters, because the call then returns the size it needs.
std::wstring variable(const wchar_t* name) {
  wchar_t value[2048];
  const DWORD length = ::GetEnvironmentVariableW(name, value, 2048);
  return length > 0 && length < 2048 ? std::wstring(value, length) : std::wstring();
}

void record(const std::string& line) {
  // The log path is read once, on the first call; with no KOVA_STANDIN_LOG nothing is recorded.
  // Each line opens, appends to and closes the file, so every line is on disk as soon as it is
  // recorded.
  static const std::wstring path = variable(L"KOVA_STANDIN_LOG");
  if (path.empty()) return;
  FILE* file = _wfopen(path.c_str(), L"ab");
  if (file == nullptr) return;
  std::fprintf(file, "%s\n", line.c_str());
  std::fclose(file);
}

// The copy is allocated with CoTaskMemAlloc, as COM out-strings are, so the receiver frees it; the
// terminating null is copied too, hence size + 1.
LPWSTR copy_text(const std::string& text) {
  const std::wstring wide = to_wide(text);
  auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
  std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, out);
  return out;
}

// Later, on the thread that created the environment (as the runtime calls
// its handlers): a message-only window runs the queue.
class Later {
 public:
  // Created on first use, so the message window belongs to the thread that first posts.
  static Later& instance() {
    static Later later;
    return later;
  }
  // Each post adds one function and one WM_APP message, and each message runs one function, so
  // functions run in the order they were posted.
  void post(std::function<void()> function) {
    queue_.push_back(std::move(function));
    ::PostMessageW(window_, WM_APP, 0, 0);
  }

 private:
  Later() {
    WNDCLASSW type{};
    type.lpfnWndProc = [](HWND window, UINT message, WPARAM w, LPARAM l) -> LRESULT {
      if (message == WM_APP) {
        auto& queue = instance().queue_;
        if (!queue.empty()) {
          // The function is popped before it runs, so any function it posts goes behind the rest
          // of the queue.
          auto next = std::move(queue.front());
          queue.pop_front();
          next();
        }
        return 0;
      }
      return ::DefWindowProcW(window, message, w, l);
    };
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.lpszClassName = L"KovaStandInQueue";
    ::RegisterClassW(&type);
    // HWND_MESSAGE makes a window that receives posted messages but is never shown.
    window_ = ::CreateWindowExW(0, L"KovaStandInQueue", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
  }
  HWND window_ = nullptr;
  std::deque<std::function<void()>> queue_;
};

// A reference-counted COM base that answers for IUnknown and for each interface ID it is given,
// all with the same Interface pointer. It starts with one reference, so a creator that hands the
// object to a handler and then calls Release leaves it alive only as long as the handler holds it.
template <typename Interface>
class Object : public Interface {
 public:
  explicit Object(std::vector<GUID> iids) : iids_(std::move(iids)) {}
  virtual ~Object() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualGUID(riid, IID_IUnknown)) return give(out);
    for (const GUID& iid : iids_) {
      if (IsEqualGUID(riid, iid)) return give(out);
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    // The object deletes itself when its last reference goes.
    if (left == 0) delete this;
    return left;
  }

 private:
  // A successful QueryInterface adds a reference, as COM requires.
  HRESULT give(void** out) {
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  std::vector<GUID> iids_;
  std::atomic<ULONG> references_{1};
};

// ---- arguments ------------------------------------------------------------

class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  // The request always reports the method GET.
  explicit Request(std::string uri) : Object({iid_web_resource_request}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = copy_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    *method = copy_text("GET");
    return S_OK;
  }

 private:
  std::string uri_;
};

// Holds what CreateWebResourceResponse was given; the fields are public so that fetch can read the
// status, headers and body.
class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  Response(int code, std::string head, std::string content)
      : Object({iid_web_resource_response}),
        status(code),
        headers(std::move(head)),
        body(std::move(content)) {}
  int status;
  std::string headers;
  std::string body;
};

class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::string uri) : Object({iid_web_resource_requested_args}), uri_(std::move(uri)) {}
  // Gives back the reference taken in put_Response.
  ~ResourceArgs() override {
    if (response != nullptr) response->Release();
  }
  // Each call makes a new Request, and its single reference passes to the caller.
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    *request = new Request(uri_);
    return S_OK;
  }
  // The new response is referenced before the old one is released, so putting the same response
  // twice does not free it.
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* given) override {
    if (given != nullptr) given->AddRef();
    if (response != nullptr) response->Release();
    response = static_cast<Response*>(given);
    return S_OK;
  }
  Response* response = nullptr;

 private:
  std::string uri_;
};

class StartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit StartingArgs(std::string uri) : Object({iid_navigation_starting_args}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = copy_text(uri_);
    return S_OK;
  }
  // Every navigation reports itself as started by the user.
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  // navigate reads this back only after every handler has run.
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancelled = value != FALSE;
    return S_OK;
  }
  bool cancelled = false;

 private:
  std::string uri_;
};

class CompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  CompletedArgs() : Object({iid_navigation_completed_args}) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::string uri) : Object({iid_new_window_requested_args}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = copy_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value != FALSE;
    return S_OK;
  }
  bool handled = false;

 private:
  std::string uri_;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string text)
      : Object({iid_web_message_received_args}), source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = copy_text(source_);
    return S_OK;
  }
  // The text is returned as posted, including the "<id>:" prefix that next_action adds.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    *text = copy_text(text_);
    return S_OK;
  }

 private:
  std::string source_;
  std::string text_;
};

// ---- settings, the view, the controller, the environment ------------------

class Settings final : public Object<ICoreWebView2Settings> {
 public:
  Settings() : Object({iid_settings}) {}
// Each use makes a BOOL field name_ with its initial value and a matching getter and setter, so
// the window's changes are kept and describe can report them.
#define KOVA_SETTING(name, initial)                            \
  BOOL name##_ = initial;                                      \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override { \
    *value = name##_;                                          \
    return S_OK;                                               \
  }                                                            \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {  \
    name##_ = value;                                           \
    return S_OK;                                               \
  }
  KOVA_SETTING(IsScriptEnabled, TRUE)
  KOVA_SETTING(IsWebMessageEnabled, TRUE)
  KOVA_SETTING(AreDefaultScriptDialogsEnabled, TRUE)
  KOVA_SETTING(IsStatusBarEnabled, TRUE)
  KOVA_SETTING(AreDevToolsEnabled, TRUE)
  KOVA_SETTING(AreDefaultContextMenusEnabled, TRUE)
  KOVA_SETTING(AreHostObjectsAllowed, TRUE)
  KOVA_SETTING(IsZoomControlEnabled, TRUE)
  KOVA_SETTING(IsBuiltInErrorPageEnabled, TRUE)
#undef KOVA_SETTING

  std::string describe() const {
    std::ostringstream out;
    // Each BOOL prints as 0 or 1. IsBuiltInErrorPageEnabled is kept but not printed.
    out << "settings script=" << IsScriptEnabled_ << " web-message=" << IsWebMessageEnabled_
        << " script-dialogs=" << AreDefaultScriptDialogsEnabled_ << " status-bar=" << IsStatusBarEnabled_
        << " dev-tools=" << AreDevToolsEnabled_ << " context-menus=" << AreDefaultContextMenusEnabled_
        << " host-objects=" << AreHostObjectsAllowed_ << " zoom-control=" << IsZoomControlEnabled_;
    return out.str();
  }
};

class Environment;

// Records what the window asks of the view and plays the page's side. The plan starts only after
// the first navigation that is allowed to go on.
class View final : public Object<ICoreWebView2> {
 public:
  View(Environment* environment, HWND parent);
  // Gives back the references that keep took on each handler, and the settings object made with
  // the view.
  ~View() override {
    settings_->Release();
    for (auto* handler : starting_) handler->Release();
    for (auto* handler : completed_) handler->Release();
    for (auto* handler : new_window_) handler->Release();
    for (auto* handler : messages_) handler->Release();
    for (auto* handler : resources_) handler->Release();
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    settings_->AddRef();
    *settings = settings_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    *uri = copy_text(source_);
    return S_OK;
  }
  // The target and the settings as they are at that moment are recorded at once. The navigation
  // itself runs later from the queue, after Navigate has returned, and the first one that goes on
  // starts the plan.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    const std::string target = from_wide_lossy(uri);
    record("navigate " + target);
    record(settings_->describe());
    Later::instance().post([this, target] {
      if (navigate(target)) start_plan();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventToken* token) override {
    return keep(starting_, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventToken* token) override {
    return keep(completed_, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventToken* token) override {
    // This handler is neither kept nor referenced; only its registration is recorded, and the
    // token is always 1.
    token->value = 1;
    (void)handler;
    record("process-failed-handler");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    // Records the script's length and whether it holds three fixed fragments: the definition of
    // window.kova, the check for window.chrome.webview, and a sep field set to a one-backslash
    // string.
    const std::string text = from_wide_lossy(script);
    scripts_.push_back(text);
    record("script length=" + std::to_string(text.size()) +
           " bridge=" + (text.find("Object.defineProperty(window, 'kova'") != std::string::npos ? "1" : "0") +
           " transport=" +
           (text.find("window.chrome && window.chrome.webview") != std::string::npos ? "1" : "0") +
           " separator=" + (text.find("sep: \"\\\\\"") != std::string::npos ? "backslash" : "other"));
    // The handler is kept alive until the queued completion has run with S_OK and the fixed id
    // "script-1".
    handler->AddRef();
    Later::instance().post([handler] {
      handler->Invoke(S_OK, L"script-1");
      handler->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    record("reload");
    return S_OK;
  }
  // Messages are sorted by their first character. 'r' is the answer to the awaited call: it clears
  // awaiting_ and queues the next action. 'e' is an event batch. Anything else, including an empty
  // message, is recorded whole; for example "r{...}" records "answer {...}".
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
    const std::string text = from_wide_lossy(message);
    if (!text.empty() && text[0] == 'r') {
      record("answer " + text.substr(1));
      awaiting_ = false;
      Later::instance().post([this] { next_action(); });
    } else if (!text.empty() && text[0] == 'e') {
      record("events " + text.substr(1));
    } else {
      record("message " + text);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventToken* token) override {
    return keep(messages_, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventToken* token) override {
    return keep(new_window_, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventToken* token) override {
    return keep(resources_, handler, token);
  }
  // Filters are only recorded and kept; fetch consults them.
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) override {
    const std::string filter = from_wide_lossy(uri);
    filters_.push_back(filter);
    record("filter " + filter + " context=" + std::to_string(context));
    return S_OK;
  }

 private:
  template <typename Handler>
  HRESULT keep(std::vector<Handler*>& list, Handler* handler, EventToken* token) {
    handler->AddRef();
    list.push_back(handler);
    token->value = static_cast<__int64>(list.size());
    return S_OK;
  }

  bool matches_filter(const std::string& uri) const {
    for (const auto& filter : filters_) {
      const std::string prefix = filter.substr(0, filter.size() - (filter.back() == '*' ? 1 : 0));
      if (uri.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }

  // A navigation as the page's document would see it; true when it went on.
  bool navigate(const std::string& uri) {
    auto* args = new StartingArgs(uri);
    // Every handler sees the same args, so any one of them can cancel.
    for (auto* handler : starting_) handler->Invoke(this, args);
    const bool cancelled = args->cancelled;
    args->Release();
    record(std::string("navigation ") + (cancelled ? "cancelled " : "allowed ") + uri);
    if (cancelled) return false;
    // source_ changes only when a navigation is allowed, and it becomes the origin of later "call"
    // messages.
    source_ = uri;
    // The document itself goes through the resource filter, so the window's handler serves the
    // page like any other resource.
    fetch(uri);
    // NavigationCompleted fires only after the document has been fetched.
    auto* done = new CompletedArgs();
    for (auto* handler : completed_) handler->Invoke(this, done);
    done->Release();
    return true;
  }

  void fetch(const std::string& uri) {
    // A URI that no filter matches is recorded as unfiltered and never shown to the handlers.
    if (!matches_filter(uri)) {
      record("unfiltered " + uri);
      return;
    }
    auto* args = new ResourceArgs(uri);
    for (auto* handler : resources_) handler->Invoke(this, args);
    // No handler put a response.
    if (args->response == nullptr) {
      record("unanswered " + uri);
    } else {
      std::string type;
      // The Content-Type value runs up to the next CRLF, and 14 is the length of "Content-Type: ",
      // so "Content-Type: text/html\r\n" gives "text/html". Only the presence of a
      // Content-Security-Policy header is recorded, along with the first 15 bytes of the body.
      const auto at = args->response->headers.find("Content-Type: ");
      if (at != std::string::npos)
        type = args->response->headers.substr(at + 14, args->response->headers.find("\r\n", at) - at - 14);
      const bool policy = args->response->headers.find("Content-Security-Policy: ") != std::string::npos;
      record("served " + uri + " status=" + std::to_string(args->response->status) + " type=" + type +
             " bytes=" + std::to_string(args->response->body.size()) + " policy=" + (policy ? "1" : "0") +
             " starts=" + args->response->body.substr(0, 15));
    }
    args->Release();
  }

  void post_message(const std::string& source, const std::string& text) {
    auto* args = new MessageArgs(source, text);
    // Every message handler sees the same args.
    for (auto* handler : messages_) handler->Invoke(this, args);
    args->Release();
  }

  // The plan is read once. A missing file gives an empty plan, and so nothing happens. A trailing
  // CR is dropped, so CRLF files work, and blank lines are skipped.
  void start_plan() {
    if (plan_started_) return;
    plan_started_ = true;
    const std::wstring path = variable(L"KOVA_STANDIN_PLAN");
    std::ifstream in(path.c_str());
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) plan_.push_back(line);
    }
    next_action();
  }

  void next_action();

  Environment* environment_;
  // The window that receives WM_CLOSE for the "close" action.
  HWND parent_;
  Settings* settings_ = new Settings();
  std::string source_ = "about:blank";
  std::vector<std::string> scripts_;
  std::vector<std::string> filters_;
  std::vector<ICoreWebView2NavigationStartingEventHandler*> starting_;
  std::vector<ICoreWebView2NavigationCompletedEventHandler*> completed_;
  std::vector<ICoreWebView2NewWindowRequestedEventHandler*> new_window_;
  std::vector<ICoreWebView2WebMessageReceivedEventHandler*> messages_;
  std::vector<ICoreWebView2WebResourceRequestedEventHandler*> resources_;
  std::deque<std::string> plan_;
  bool plan_started_ = false;
  // True from posting a "call" until its 'r' answer comes; next_action does nothing while it is
  // set.
  bool awaiting_ = false;
  // Shared by "call" and "foreign-call", so the ids keep counting across both: call, foreign-call,
  // call posts ids 1, 2 and 3.
  int next_id_ = 1;
};

class Controller final : public Object<ICoreWebView2Controller2> {
 public:
  // The controller answers for both controller IIDs and owns the single reference of the view it
  // creates.
  Controller(Environment* environment, HWND parent)
      : Object({iid_controller, iid_controller2}), view_(new View(environment, parent)) {}
  ~Controller() override { view_->Release(); }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    *visible = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    visible_ = visible;
    record(std::string("visible ") + (visible ? "1" : "0"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    bounds_ = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(int) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    record("controller-closed");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    view_->AddRef();
    *view = view_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Colour* colour) override {
    *colour = colour_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Colour colour) override {
    colour_ = colour;
    char text[32];
    // Records the colour as hex RGB plus a decimal alpha: red 32, green 64, blue 128 and alpha 255
    // give "background #204080 alpha=255".
    std::snprintf(text, sizeof text, "background #%02x%02x%02x alpha=%u", colour.red, colour.green,
                  colour.blue, colour.alpha);
    record(text);
    return S_OK;
  }

 private:
  View* view_;
  BOOL visible_ = FALSE;
  RECT bounds_{};
  // All four components start at 255.
  Colour colour_{255, 255, 255, 255};
};

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  Environment() : Object({iid_environment}) {}
  // The parent's class name is recorded at once. The controller is made later from the queue, and
  // the extra references keep the handler and this environment alive until then. After Invoke the
  // controller's own reference is released, so only what the handler took keeps it.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    wchar_t name[128] = L"";
    ::GetClassNameW(parent, name, 128);
    record("controller parent-class=" + from_wide_lossy(name));
    handler->AddRef();
    AddRef();
    Later::instance().post([this, parent, handler] {
      auto* controller = new Controller(this, parent);
      handler->Invoke(S_OK, controller);
      controller->Release();
      handler->Release();
      Release();
    });
    return S_OK;
  }
  // Reads the whole stream in 64 KiB blocks until a read fails or returns nothing. A null stream
  // gives an empty body, and reason is ignored.
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                      LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    std::string body;
    if (content != nullptr) {
      char block[65536];
      ULONG got = 0;
      while (SUCCEEDED(content->Read(block, sizeof block, &got)) && got > 0) body.append(block, got);
    }
    (void)reason;
    *response = new Response(status, from_wide_lossy(headers), std::move(body));
    return S_OK;
  }
};

View::View(Environment* environment, HWND parent)
    : Object({iid_web_view}), environment_(environment), parent_(parent) {}

void View::next_action() {
  // One action per step. A "call" waits for its answer, and every other verb, unknown ones
  // included, queues the next step at once. While a call is awaited or once the plan is empty,
  // nothing more is queued.
  if (awaiting_ || plan_.empty()) return;
  const std::string action = plan_.front();
  plan_.pop_front();
  const auto space = action.find(' ');
  const std::string verb = action.substr(0, space);
  const std::string rest = space == std::string::npos ? std::string() : action.substr(space + 1);
  if (verb == "call") {
    awaiting_ = true;
    post_message(source_, std::to_string(next_id_++) + ":" + rest);
    return;  // the answer moves the plan on
  }
  // Foreign calls leave awaiting_ unset, because no answer will come.
  if (verb == "foreign-call")
    post_message("https://elsewhere.example/", std::to_string(next_id_++) + ":" + rest);
  // "now-showing" is recorded only when the navigation was allowed.
  if (verb == "navigate" && navigate(rest)) record("now-showing " + source_);
  if (verb == "new-window") {
    auto* args = new NewWindowArgs(rest);
    for (auto* handler : new_window_) handler->Invoke(this, args);
    record(std::string("new-window ") + (args->handled ? "handled " : "open ") + rest);
    args->Release();
  }
  if (verb == "fetch") fetch(rest);
  if (verb == "close") {
    record("closing");
    ::PostMessageW(parent_, WM_CLOSE, 0, 0);
  }
  // Queued rather than called directly, so each action runs from its own message and the window's
  // own queued work can run between actions.
  Later::instance().post([this] { next_action(); });
}

}  // namespace

// The exported entry point the window calls. It records its arguments and then, from the queue,
// completes with a new environment whose creation reference it releases after Invoke.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_kind, LPCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  record("environment check=" + std::to_string(check_running_instance ? 1 : 0) + " kind=" +
         std::to_string(runtime_kind) + " options=" + (options == nullptr ? "none" : "some") + " user-data=" +
         (user_data_folder != nullptr ? from_wide_lossy(user_data_folder) : std::string("(none)")));
  handler->AddRef();
  Later::instance().post([handler] {
    auto* environment = new Environment();
    handler->Invoke(S_OK, environment);
    environment->Release();
    handler->Release();
  });
  return S_OK;
}
