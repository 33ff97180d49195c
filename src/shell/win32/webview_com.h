// The Windows web view's COM interfaces, as far as the window uses them,
// declared from their public definitions: each interface's IID and the order
// of its methods (its vtable) are what binds us to the runtime. Methods the
// window never calls keep their place as placeholders that answer E_NOTIMPL,
// so the slots after them stay where the runtime has them; every method is
// stdcall (the only convention on x64) and returns an HRESULT.
//
// Counts of slots after IUnknown's three: environment 5, controller 23 (+2 in
// its second version), web view 58, settings 18, web-resource-requested
// arguments 5, request 7, navigation-starting arguments 7,
// navigation-completed arguments 3, new-window arguments 8, web-message
// arguments 3, process-failed arguments 1; each handler has one Invoke.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <unknwn.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace kova::shell::win32::webview {

// {aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee} as a GUID.
constexpr GUID guid(unsigned long a, unsigned short b, unsigned short c, unsigned char d0, unsigned char d1,
                    unsigned char d2, unsigned char d3, unsigned char d4, unsigned char d5, unsigned char d6,
                    unsigned char d7) {
  // Packs the id's parts in the same order as its written form {a-b-c-d0d1-d2…d7}.
  return GUID{a, b, c, {d0, d1, d2, d3, d4, d5, d6, d7}};
}

// The value a registration returns; it is needed only to remove a handler again.
struct EventToken {
  __int64 value;
};

// The colour behind the page, alpha first.
struct Colour {
  // Alpha comes first, so the order of fields must stay as written: the struct is passed by value
  // to put_DefaultBackgroundColor.
  BYTE alpha;
  BYTE red;
  BYTE green;
  BYTE blue;
};

// A request's context for the resource filter: every kind of resource.
inline constexpr int resource_context_all = 0;
// Process failure kinds the window acts on.
inline constexpr int browser_process_exited = 0;

// Each use adds exactly one virtual slot, so the position of every later method stays correct. Its
// body only matters to a class derived from the interface here; a call on an object the runtime
// hands over goes to the runtime's own slot.
#define KOVA_UNUSED_SLOT(name) \
  virtual HRESULT STDMETHODCALLTYPE name() { return E_NOTIMPL; }

// Forward declarations, so the handlers can name these interfaces before they are defined.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceResponse;

// ---- handlers (one Invoke each) --------------------------------------------

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // Invoke follows IUnknown's three methods, giving each handler exactly four slots.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;
};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;

// The event handlers share one shape: the sender, then that event's arguments.
template <typename Args>
struct EventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, Args* args) = 0;
};
// Adds no methods, so the slots are exactly IUnknown's plus Invoke.
struct ICoreWebView2NavigationStartingEventHandler : EventHandler<ICoreWebView2NavigationStartingEventArgs> {
};
struct ICoreWebView2NavigationCompletedEventHandler
    : EventHandler<ICoreWebView2NavigationCompletedEventArgs> {};
struct ICoreWebView2NewWindowRequestedEventHandler : EventHandler<ICoreWebView2NewWindowRequestedEventArgs> {
};
struct ICoreWebView2WebMessageReceivedEventHandler : EventHandler<ICoreWebView2WebMessageReceivedEventArgs> {
};
struct ICoreWebView2WebResourceRequestedEventHandler
    : EventHandler<ICoreWebView2WebResourceRequestedEventArgs> {};
struct ICoreWebView2ProcessFailedEventHandler : EventHandler<ICoreWebView2ProcessFailedEventArgs> {};

// ---- the environment, the controller, the web view ------------------------

struct ICoreWebView2Environment : IUnknown {
  // The first two slots after IUnknown; the three placeholders below complete the environment's
  // five.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) = 0;
  KOVA_UNUSED_SLOT(get_BrowserVersionString)
  KOVA_UNUSED_SLOT(add_NewBrowserVersionAvailable)
  KOVA_UNUSED_SLOT(remove_NewBrowserVersionAvailable)
};

// The controller's slots are declared in runtime order: visibility and bounds, five zoom slots,
// focus, the focus and accelerator events, the parent window, then positioning, Close and the
// view.
struct ICoreWebView2Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  KOVA_UNUSED_SLOT(get_ZoomFactor)
  KOVA_UNUSED_SLOT(put_ZoomFactor)
  KOVA_UNUSED_SLOT(add_ZoomFactorChanged)
  KOVA_UNUSED_SLOT(remove_ZoomFactorChanged)
  KOVA_UNUSED_SLOT(SetBoundsAndZoomFactor)
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
  // Eight placeholders for the add/remove pairs of four events, kept in pairs as the runtime
  // orders them.
  KOVA_UNUSED_SLOT(add_MoveFocusRequested)
  KOVA_UNUSED_SLOT(remove_MoveFocusRequested)
  KOVA_UNUSED_SLOT(add_GotFocus)
  KOVA_UNUSED_SLOT(remove_GotFocus)
  KOVA_UNUSED_SLOT(add_LostFocus)
  KOVA_UNUSED_SLOT(remove_LostFocus)
  KOVA_UNUSED_SLOT(add_AcceleratorKeyPressed)
  KOVA_UNUSED_SLOT(remove_AcceleratorKeyPressed)
  KOVA_UNUSED_SLOT(get_ParentWindow)
  KOVA_UNUSED_SLOT(put_ParentWindow)
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Called by the destructor before the last reference is released.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // Last of the controller's 23 slots.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;
};

// Derives from the controller, so its two methods come after the controller's 23 slots; it is
// reached only through QueryInterface with iid_controller2.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Colour* colour) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Colour colour) = 0;
};

// The trailing numbers count slots after IUnknown, for example get_Settings is 1 and
// add_NavigationStarting is 5; any new declaration must keep them in step.
struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 1
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  // Placeholder between Navigate and add_NavigationStarting, so the latter lands on slot 5.
  KOVA_UNUSED_SLOT(NavigateToString)
  virtual HRESULT STDMETHODCALLTYPE
  add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                         EventToken* token) = 0;  // 5
  // remove_NavigationStarting through remove_HistoryChanged take slots 6 to 12.
  KOVA_UNUSED_SLOT(remove_NavigationStarting)
  KOVA_UNUSED_SLOT(add_ContentLoading)
  KOVA_UNUSED_SLOT(remove_ContentLoading)
  KOVA_UNUSED_SLOT(add_SourceChanged)
  KOVA_UNUSED_SLOT(remove_SourceChanged)  // 10
  KOVA_UNUSED_SLOT(add_HistoryChanged)
  KOVA_UNUSED_SLOT(remove_HistoryChanged)
  virtual HRESULT STDMETHODCALLTYPE
  add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler, EventToken* token) = 0;
  // The frame navigation, script dialog and permission events fill slots 16 to 23 before
  // add_ProcessFailed at 24.
  KOVA_UNUSED_SLOT(remove_NavigationCompleted)
  KOVA_UNUSED_SLOT(add_FrameNavigationStarting)  // 15
  KOVA_UNUSED_SLOT(remove_FrameNavigationStarting)
  KOVA_UNUSED_SLOT(add_FrameNavigationCompleted)
  KOVA_UNUSED_SLOT(remove_FrameNavigationCompleted)
  KOVA_UNUSED_SLOT(add_ScriptDialogOpening)
  KOVA_UNUSED_SLOT(remove_ScriptDialogOpening)  // 20
  KOVA_UNUSED_SLOT(add_PermissionRequested)
  KOVA_UNUSED_SLOT(remove_PermissionRequested)
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                      EventToken* token) = 0;
  // Slot 25 goes to AddScriptToExecuteOnDocumentCreated just after this.
  KOVA_UNUSED_SLOT(remove_ProcessFailed)
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;  // 25
  // Three placeholders put Reload at slot 29.
  KOVA_UNUSED_SLOT(RemoveScriptToExecuteOnDocumentCreated)
  KOVA_UNUSED_SLOT(ExecuteScript)
  KOVA_UNUSED_SLOT(CapturePreview)
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  // Slot 30, so PostWebMessageAsString lands on 31 and add_WebMessageReceived on 32.
  KOVA_UNUSED_SLOT(PostWebMessageAsJson)  // 30
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler, EventToken* token) = 0;
  // Slots 33 to 43, from remove_WebMessageReceived to Stop, pass before add_NewWindowRequested at
  // 44.
  KOVA_UNUSED_SLOT(remove_WebMessageReceived)
  KOVA_UNUSED_SLOT(CallDevToolsProtocolMethod)
  KOVA_UNUSED_SLOT(get_BrowserProcessId)  // 35
  KOVA_UNUSED_SLOT(get_CanGoBack)
  KOVA_UNUSED_SLOT(get_CanGoForward)
  KOVA_UNUSED_SLOT(GoBack)
  KOVA_UNUSED_SLOT(GoForward)
  KOVA_UNUSED_SLOT(GetDevToolsProtocolEventReceiver)  // 40
  KOVA_UNUSED_SLOT(Stop)
  virtual HRESULT STDMETHODCALLTYPE
  add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler, EventToken* token) = 0;
  // Slots 45 to 54 pass before add_WebResourceRequested at 55.
  KOVA_UNUSED_SLOT(remove_NewWindowRequested)
  KOVA_UNUSED_SLOT(add_DocumentTitleChanged)
  KOVA_UNUSED_SLOT(remove_DocumentTitleChanged)  // 45
  KOVA_UNUSED_SLOT(get_DocumentTitle)
  KOVA_UNUSED_SLOT(AddHostObjectToScript)
  KOVA_UNUSED_SLOT(RemoveHostObjectFromScript)
  KOVA_UNUSED_SLOT(OpenDevToolsWindow)
  KOVA_UNUSED_SLOT(add_ContainsFullScreenElementChanged)  // 50
  KOVA_UNUSED_SLOT(remove_ContainsFullScreenElementChanged)
  KOVA_UNUSED_SLOT(get_ContainsFullScreenElement)
  virtual HRESULT STDMETHODCALLTYPE
  add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler, EventToken* token) = 0;
  // Slot 56, so AddWebResourceRequestedFilter sits at 57 as counted from 1 after IUnknown. The
  // trailing marks on these lines shift from that count; the declared order is what binds.
  KOVA_UNUSED_SLOT(remove_WebResourceRequested)
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) = 0;  // 55
  // The last placeholders complete the interface to the runtime's end.
  KOVA_UNUSED_SLOT(RemoveWebResourceRequestedFilter)
  KOVA_UNUSED_SLOT(add_WindowCloseRequested)
  KOVA_UNUSED_SLOT(remove_WindowCloseRequested)  // 58
};

// Eighteen slots in get/put pairs, each get just before its put; the order, not the names, decides
// which setting a call reaches.
struct ICoreWebView2Settings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) = 0;
};

// Made by the environment and handed back to the request's arguments; the
// window calls none of its own methods.
struct ICoreWebView2WebResourceResponse : IUnknown {};

// Seven slots; get_Uri and get_Method are declared, and the rest hold their places.
struct ICoreWebView2WebResourceRequest : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  KOVA_UNUSED_SLOT(put_Uri)
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
  KOVA_UNUSED_SLOT(put_Method)
  KOVA_UNUSED_SLOT(get_Content)
  KOVA_UNUSED_SLOT(put_Content)
  KOVA_UNUSED_SLOT(get_Headers)
};

// Five slots; put_Response is the third, after get_Request and the get_Response placeholder.
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  KOVA_UNUSED_SLOT(get_Response)
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  KOVA_UNUSED_SLOT(GetDeferral)
  KOVA_UNUSED_SLOT(get_ResourceContext)
};

// Seven slots; put_Cancel is the sixth, after the three getters held as placeholders.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
  KOVA_UNUSED_SLOT(get_IsRedirected)
  KOVA_UNUSED_SLOT(get_RequestHeaders)
  KOVA_UNUSED_SLOT(get_Cancel)
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  KOVA_UNUSED_SLOT(get_NavigationId)
};

// Three slots.
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;
  KOVA_UNUSED_SLOT(get_WebErrorStatus)
  KOVA_UNUSED_SLOT(get_NavigationId)
};

// Eight slots; put_Handled is the fourth.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  KOVA_UNUSED_SLOT(put_NewWindow)
  KOVA_UNUSED_SLOT(get_NewWindow)
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  KOVA_UNUSED_SLOT(get_Handled)
  KOVA_UNUSED_SLOT(get_IsUserInitiated)
  KOVA_UNUSED_SLOT(GetDeferral)
  KOVA_UNUSED_SLOT(get_WindowFeatures)
};

// Three slots; TryGetWebMessageAsString is the third and fails for a message that is not a string.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  KOVA_UNUSED_SLOT(get_WebMessageAsJson)
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) = 0;
};

// One slot; the kind is compared with browser_process_exited.
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) = 0;
};

#undef KOVA_UNUSED_SLOT

// ---- interface ids -----------------------------------------------------------

inline constexpr GUID iid_environment =
    guid(0xB96D755E, 0x0319, 0x4E92, 0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC);
// Each id must match its interface exactly, because QueryInterface compares whole GUIDs.
inline constexpr GUID iid_controller =
    guid(0x4D00C0D1, 0x9434, 0x4EB6, 0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F);
// Asked of the controller by set_background to reach put_DefaultBackgroundColor.
inline constexpr GUID iid_controller2 =
    guid(0xC979903E, 0xD4CA, 0x4228, 0x92, 0xEB, 0x47, 0xEE, 0x3F, 0xA9, 0x6E, 0xAB);
inline constexpr GUID iid_web_view =
    guid(0x76ECEACB, 0x0462, 0x4D94, 0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E);
inline constexpr GUID iid_settings =
    guid(0xE562E4F0, 0xD7FA, 0x43AC, 0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00);
inline constexpr GUID iid_web_resource_requested_args =
    guid(0x453E667F, 0x12C7, 0x49D4, 0xBE, 0x6D, 0xDD, 0xBE, 0x79, 0x56, 0xF5, 0x7A);
inline constexpr GUID iid_web_resource_request =
    guid(0x97055CD4, 0x512C, 0x4264, 0x8B, 0x5F, 0xE3, 0xF4, 0x46, 0xCE, 0xA6, 0xA5);
inline constexpr GUID iid_web_resource_response =
    guid(0xAAFCC94F, 0xFA27, 0x48FD, 0x97, 0xDF, 0x83, 0x0E, 0xF7, 0x5A, 0xAE, 0xC9);
inline constexpr GUID iid_navigation_starting_args =
    guid(0x5B495469, 0xE119, 0x438A, 0x9B, 0x18, 0x76, 0x04, 0xF2, 0x5F, 0x2E, 0x49);
inline constexpr GUID iid_navigation_completed_args =
    guid(0x30D68B7D, 0x20D9, 0x4752, 0xA9, 0xCA, 0xEC, 0x84, 0x48, 0xFB, 0xB5, 0xC1);
inline constexpr GUID iid_new_window_requested_args =
    guid(0x34ACB11C, 0xFC37, 0x4418, 0x91, 0x32, 0xF9, 0xC2, 0x1D, 0x1E, 0xAF, 0xB9);
inline constexpr GUID iid_web_message_received_args =
    guid(0x0F99A40C, 0xE962, 0x4207, 0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49);
inline constexpr GUID iid_process_failed_args =
    guid(0x8155A9A4, 0x1474, 0x4A86, 0x8C, 0xAE, 0x15, 0x1B, 0x0F, 0xA6, 0xB8, 0xCA);

// Given to Callback, so a handler answers QueryInterface for its own interface as well as for
// IUnknown.
inline constexpr GUID iid_environment_completed_handler =
    guid(0x4E8A3389, 0xC9D8, 0x4BD2, 0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D);
inline constexpr GUID iid_controller_completed_handler =
    guid(0x6C4819F3, 0xC9B7, 0x4260, 0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C);
inline constexpr GUID iid_add_script_completed_handler =
    guid(0xB99369F3, 0x9B11, 0x47B5, 0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17);
inline constexpr GUID iid_navigation_starting_handler =
    guid(0x9ADBE429, 0xF36D, 0x432B, 0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3);
inline constexpr GUID iid_navigation_completed_handler =
    guid(0xD33A35BF, 0x1C49, 0x4F98, 0x93, 0xAB, 0x00, 0x6E, 0x05, 0x33, 0xFE, 0x1C);
inline constexpr GUID iid_new_window_requested_handler =
    guid(0xD4C185FE, 0xC81C, 0x4989, 0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51);
inline constexpr GUID iid_web_message_received_handler =
    guid(0x57213F19, 0x00E6, 0x49FA, 0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2);
inline constexpr GUID iid_web_resource_requested_handler =
    guid(0xAB00B74C, 0x15F1, 0x4646, 0x80, 0xE8, 0xE7, 0x63, 0x41, 0xD2, 0x5D, 0x71);
inline constexpr GUID iid_process_failed_handler =
    guid(0x79E0AEA4, 0x990B, 0x42D9, 0xAA, 0x1D, 0x0F, 0xCC, 0x2E, 0x5B, 0xC7, 0xF1);

// The runtime's own entry point that makes an environment (what the vendor's
// loader calls once it has found the runtime): check for a running instance,
// the runtime's kind (installed or a fixed version), the user-data folder,
// options (none), and the handler told when the environment exists.
using CreateEnvironmentFunction =
    HRESULT(STDAPICALLTYPE*)(bool check_running_instance, int runtime_kind, LPCWSTR user_data_folder,
                             IUnknown* options, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
// Looked up by name in the runtime's library with GetProcAddress in start.
inline constexpr const char* create_environment_entry = "CreateWebViewEnvironmentWithOptionsInternal";
// Passed as the entry point's runtime_kind, chosen from the location's RuntimeKind.
inline constexpr int runtime_kind_installed = 0;
inline constexpr int runtime_kind_fixed_version = 1;

}  // namespace kova::shell::win32::webview

#pragma GCC diagnostic pop
