/*
 * Implements the Windows main window: a Win32 window whose procedure finds its MainWindow through
 * the creation parameter, paints the remembered page colour, and hosts the web view made at the
 * end of create(). Page calls come in through the web view's handlers and go to the command
 * router. Their answers, message-box results and event batches from the hub are all posted back,
 * so they run on the window's thread. Ending goes through a private exit message that destroys the
 * window; WM_DESTROY then posts the quit code that run_loop returns. The window-control methods
 * take and report sizes in logical pixels, converted at the window's current DPI.
 */
#include "shell/win32/main_window.h"

#include <thread>
#include <utility>

#include "platform/process.h"
#include "platform/win32/wide_text.h"
#include "shell/bridge_call.h"
#include "shell/bridge_script.h"

namespace kova::shell::win32 {
namespace {

using platform::win32::from_wide_lossy;
using platform::win32::to_wide;

constexpr int icon_resource = 32512;

// LR_SHARED leaves the loaded icon owned by the system, so it is never destroyed here; the same
// handle serves both the class and WM_SETICON.
HICON load_icon(HINSTANCE instance, int size) {
  return static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(icon_resource), IMAGE_ICON, size, size,
                                         LR_DEFAULTCOLOR | LR_SHARED));
}

// The system's standard icon size, 32 when it reports none.
int standard_icon_size(int metric) {
  const int size = ::GetSystemMetrics(metric);
  return size > 0 ? size : 32;
}

// GetDpiForWindow answers 0 for a handle it cannot use, and a null window is never asked; both
// fall back to the default 96 DPI, where the scale is 1.
UINT window_dpi(HWND window) {
  const UINT dpi = window != nullptr ? ::GetDpiForWindow(window) : 0;
  return dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// A box with its own thread, so the window's thread goes on handling calls
// and events while it is open; the answer comes back on the window's thread.
void show_box(HWND owner, WindowThread& thread, const std::string& title, const std::string& text, UINT style,
              std::function<void(int)> done) {
  // Title and text are converted before the thread starts, so the thread owns its copies; the
  // detached thread is never joined, so the WindowThread has to outlive any open box.
  std::thread([owner, &thread, title = to_wide(title), text = to_wide(text), style, done = std::move(done)] {
    const int pressed = ::MessageBoxW(owner, text.c_str(), title.c_str(), style);
    thread.post([done, pressed] { done(pressed); });
  }).detach();
}

}  // namespace

MainWindow::MainWindow(const AppContext& context, commands::Dispatcher& dispatcher, EventHub& events,
                       WindowThread& thread, CloseHandler on_window_event, std::string background_file)
    : context_(context),
      dispatcher_(dispatcher),
      events_(events),
      thread_(thread),
      on_window_event_(std::move(on_window_event)),
      background_file_(std::move(background_file)) {
  // The window is passed twice, once as WindowControl and once as NativeDialogs; the opener turns
  // a failed system open into a failed Status carrying its message.
  framework_ = std::make_unique<FrameworkCommands>(context_, *this, *this, events_,
                                                   [](const std::string& url) -> Status {
                                                     const auto opened = platform::open_with_system(url);
                                                     if (!opened.ok()) return fail(opened.error().message());
                                                     return {};
                                                   });
  // Read before any window exists, so the first WM_ERASEBKGND already paints the remembered
  // colour; with nothing remembered the brush stays null and the system window colour is used.
  background_ = background_file_.read();
  if (background_)
    background_brush_ = ::CreateSolidBrush(RGB(background_->red, background_->green, background_->blue));
}

MainWindow::~MainWindow() {
  // The wake is cleared first, so the hub can no longer post deliver_events for an object that is
  // being destroyed.
  events_.set_wake(nullptr);
  events_.close();
  web_view_.reset();
  if (background_brush_ != nullptr) ::DeleteObject(background_brush_);
}

bool MainWindow::create() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW type{};
  type.cbSize = sizeof(type);
  type.style = CS_HREDRAW | CS_VREDRAW;
  type.lpfnWndProc = procedure;
  type.hInstance = instance;
  type.hIcon = load_icon(instance, standard_icon_size(SM_CXICON));
  type.hIconSm = load_icon(instance, standard_icon_size(SM_CXSMICON));
  type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  // Painted by the window itself (WM_ERASEBKGND), in the page's colour.
  type.hbrBackground = nullptr;
  type.lpszClassName = window_class_name;
  // Any refusal to register, a class already registered in this process included, makes create
  // return false before a window exists.
  if (::RegisterClassExW(&type) == 0) return false;

  const std::wstring title = to_wide(context_.window.title);
  // this travels as the creation parameter, which procedure stores at WM_NCCREATE so that later
  // messages reach handle.
  window_ = ::CreateWindowExW(0, window_class_name, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
  if (window_ == nullptr) return false;
  // Also as the window's own icons, which is what the taskbar and the
  // switcher ask the window for.
  ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(type.hIcon));
  ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(type.hIconSm));
  thread_.attach(window_);
  // Each wake posts deliver_events to the window's thread, so batches are sent from that thread
  // whichever thread raised the events.
  events_.set_wake([this] { thread_.post([this] { deliver_events(); }); });

  // The size when not maximised, in logical pixels at the window's DPI,
  // centred on the monitor it opens on.
  const UINT dpi = window_dpi(window_);
  // Example: an 800 by 600 logical client at 144 DPI becomes 1200 by 900 physical pixels, then
  // AdjustWindowRectExForDpi grows it by the frame and caption.
  RECT frame{0, 0, physical(context_.window.width), physical(context_.window.height)};
  ::AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  // Centring uses the work area, which leaves out the taskbar: with the work area at left 0 and
  // 1920 wide, a window 1216 wide gets x = 352.
  const int x = context_.window.centered ? work.left + ((work.right - work.left) - width) / 2 : CW_USEDEFAULT;
  const int y = context_.window.centered ? work.top + ((work.bottom - work.top) - height) / 2 : CW_USEDEFAULT;
  ::SetWindowPos(window_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(window_, context_.window.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  ::UpdateWindow(window_);

  // The web view is made last, once the window is sized and shown, and every handler captures
  // this, so the window has to outlive the web view.
  WebViewHost::Handlers handlers;
  handlers.call = [this](const std::string& text, std::function<void(std::string)> answer) {
    handle_call(text, std::move(answer));
  };
  handlers.page_replaced = [this] { events_.reset(); };
  // A web view failure is shown in a box, and pressing its button ends the application with the
  // same code as kCannotRun, through end.
  handlers.failed = [this](const std::string& message) {
    show_box(window_, thread_, context_.identity.product_name, message, MB_OK | MB_ICONERROR,
             [this](int) { end(101); });
  };
  handlers.open_outside = [this](const std::string& url) {
    // The same schemes as the page's opener may open, so a link and a call
    // of the opener never disagree.
    const std::string scheme = url_scheme(url);
    // A URL without a scheme, or with one the window's capabilities do not allow, is silently
    // ignored; the result of the open is discarded too.
    if (!scheme.empty() && context_.capabilities.allows_url_scheme(context_.window.label, scheme))
      (void)platform::open_with_system(url);
  };
  web_view_ = std::make_unique<WebViewHost>(context_, window_, std::move(handlers));
  return true;
}

int MainWindow::run_loop() {
  MSG message{};
  // GetMessageW returns 0 on WM_QUIT and -1 on an error, and either ends the loop; the code comes
  // from exit_code_, not from the quit message.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return exit_code_;
}

// Before create, only the code is kept and nothing is posted. Otherwise the posted message_exit
// bypasses WM_CLOSE, so the close handler cannot refuse it.
void MainWindow::end(int code) {
  exit_code_ = code;
  if (window_ != nullptr) ::PostMessageW(window_, message_exit, static_cast<WPARAM>(code), 0);
}

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE is the first message that carries the creation parameter; messages sent before it,
  // such as the first WM_GETMINMAXINFO, find no pointer and get the default handling.
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* self = static_cast<MainWindow*>(creation->lpCreateParams);
    self->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case message_run_queued:
      // Runs the WindowThread's queued work here, on the window's own thread.
      thread_.run_queued();
      return 0;
    case message_exit:
      // The code is stored before DestroyWindow because WM_DESTROY, which DestroyWindow sends,
      // hands exit_code_ to PostQuitMessage.
      exit_code_ = static_cast<int>(wparam);
      ::DestroyWindow(window_);
      return 0;
    case WM_CLOSE:
      // Refused while a backup runs; the page is asked instead.
      if (!on_window_event_(WindowEvent::CloseRequested)) ::DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      thread_.detach();
      ::PostQuitMessage(exit_code_);
      return 0;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      // The minimum client size in logical pixels is converted at the current DPI and grown by the
      // frame, so the limit follows the window onto a monitor with another DPI.
      RECT frame{0, 0, physical(context_.window.min_width), physical(context_.window.min_height)};
      ::AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, window_dpi(window_));
      limits->ptMinTrackSize.x = frame.right - frame.left;
      limits->ptMinTrackSize.y = frame.bottom - frame.top;
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      // The web view follows every client-size change, minimising included.
      if (web_view_) web_view_->resize();
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      break;
    case WM_ERASEBKGND:
      paint_background(reinterpret_cast<HDC>(wparam));
      // Returning 1 tells the system the background is already erased, because the class has no
      // brush of its own.
      return 1;
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

void MainWindow::paint_background(HDC dc) {
  RECT area{};
  ::GetClientRect(window_, &area);
  ::FillRect(dc, &area, background_brush_ != nullptr ? background_brush_ : ::GetSysColorBrush(COLOR_WINDOW));
}

// ---- the bridge ------------------------------------------------------------

void MainWindow::handle_call(const std::string& text, std::function<void(std::string)> answer) {
  // Answered exactly once, on this thread, whichever thread replies.
  commands::ReplyFn reply = [this, answer = std::move(answer)](commands::Reply result) {
    // The answer is encoded on whichever thread replies, and only the finished text is carried
    // over to the window thread.
    thread_.post([answer, text = encode_answer(result.ok, std::move(result.json))] { answer(text); });
  };
  route_bridge_call(text, context_.window.label, *framework_, dispatcher_, std::move(reply));
}

void MainWindow::deliver_events() {
  const std::string batch = events_.take_batch();
  // Each batch goes to the page with a leading "e"; an empty batch, or no web view yet, sends
  // nothing.
  if (!batch.empty() && web_view_) web_view_->post("e" + batch);
}

// ---- WindowControl -----------------------------------------------------------

int MainWindow::logical(int pixels) const {
  // MulDiv rounds to the nearest pixel: 1000 physical pixels at 120 DPI give 800 logical, and
  // physical turns 800 back into 1000.
  return ::MulDiv(pixels, USER_DEFAULT_SCREEN_DPI, static_cast<int>(window_dpi(window_)));
}

int MainWindow::physical(int logical_pixels) const {
  return ::MulDiv(logical_pixels, static_cast<int>(window_dpi(window_)), USER_DEFAULT_SCREEN_DPI);
}

std::string MainWindow::title() const {
  const int length = ::GetWindowTextLengthW(window_);
  // One more character leaves room for the terminator; a failed copy returns 0, which gives an
  // empty title.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = ::GetWindowTextW(window_, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return from_wide_lossy(text);
}

Size MainWindow::inner_size() const {
  RECT area{};
  ::GetClientRect(window_, &area);
  return {logical(area.right - area.left), logical(area.bottom - area.top)};
}

Size MainWindow::outer_size() const {
  RECT frame{};
  ::GetWindowRect(window_, &frame);
  return {logical(frame.right - frame.left), logical(frame.bottom - frame.top)};
}

Position MainWindow::inner_position() const {
  POINT origin{0, 0};
  ::ClientToScreen(window_, &origin);
  return {logical(origin.x), logical(origin.y)};
}

Position MainWindow::outer_position() const {
  RECT frame{};
  ::GetWindowRect(window_, &frame);
  return {logical(frame.left), logical(frame.top)};
}

double MainWindow::scale_factor() const {
  return static_cast<double>(window_dpi(window_)) / USER_DEFAULT_SCREEN_DPI;
}
bool MainWindow::is_maximized() const { return ::IsZoomed(window_) != FALSE; }
bool MainWindow::is_minimized() const { return ::IsIconic(window_) != FALSE; }
// Always false, since nothing in this window enters fullscreen.
bool MainWindow::is_fullscreen() const { return false; }
bool MainWindow::is_focused() const { return ::GetForegroundWindow() == window_; }
bool MainWindow::is_visible() const { return ::IsWindowVisible(window_) != FALSE; }
bool MainWindow::is_resizable() const {
  return (::GetWindowLongPtrW(window_, GWL_STYLE) & WS_THICKFRAME) != 0;
}
bool MainWindow::is_decorated() const { return (::GetWindowLongPtrW(window_, GWL_STYLE) & WS_CAPTION) != 0; }
void MainWindow::maximize() { ::ShowWindow(window_, SW_MAXIMIZE); }
void MainWindow::unmaximize() { ::ShowWindow(window_, SW_RESTORE); }
void MainWindow::minimize() { ::ShowWindow(window_, SW_MINIMIZE); }
// Posted as WM_CLOSE, so the window-event handler may still refuse it, unlike end.
void MainWindow::close() { ::PostMessageW(window_, WM_CLOSE, 0, 0); }
void MainWindow::set_title(const std::string& title) { ::SetWindowTextW(window_, to_wide(title).c_str()); }
void MainWindow::set_size(Size size) {
  // The size is the client area in logical pixels; the frame is added, and SWP_NOMOVE keeps the
  // position.
  RECT frame{0, 0, physical(size.width), physical(size.height)};
  ::AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, window_dpi(window_));
  ::SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::set_background(Colour colour) {
  background_ = colour;
  // The old brush is deleted before the new one replaces it; invalidating with erase makes
  // WM_ERASEBKGND repaint in the new colour.
  if (background_brush_ != nullptr) ::DeleteObject(background_brush_);
  background_brush_ = ::CreateSolidBrush(RGB(colour.red, colour.green, colour.blue));
  ::InvalidateRect(window_, nullptr, TRUE);
  if (web_view_) web_view_->set_background(colour);
  // A colour that cannot be kept only costs the next start its first
  // frame's colour; the page is not told.
  (void)background_file_.remember(colour);
}

// ---- NativeDialogs -------------------------------------------------------------

void MainWindow::message(const std::string& title, const std::string& text, std::function<void()> closed) {
  show_box(window_, thread_, title, text, MB_OK | MB_ICONINFORMATION,
           [closed = std::move(closed)](int) { closed(); });
}

void MainWindow::ask(const std::string& title, const std::string& text,
                     std::function<void(bool ok)> answered) {
  // Only IDOK counts as yes; Cancel, or Escape on the box, answers false.
  show_box(window_, thread_, title, text, MB_OKCANCEL | MB_ICONQUESTION,
           [answered = std::move(answered)](int pressed) { answered(pressed == IDOK); });
}

}  // namespace kova::shell::win32
