// kovabackup.exe under Wine (null display driver): the start without a web
// view runtime, and a whole session with the stand-in runtime
// (webview_standin.cpp) registered for the user as the real one would be. The
// test is the second program that finds the application's windows, boxes and
// dialogs in the system's window list and drives them.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "commands/task_runtime.h"
#include "platform/win32/wide_text.h"
#include "shell/app_context.h"
#include "shell/win32/main_window.h"
#include "shell/win32/win32_host.h"
#include "webview_registration.h"

namespace kova::testing {
namespace {

using platform::win32::from_wide;
using platform::win32::to_wide;

// Joined by plain concatenation, so program_folder() must end in a separator, as its use with a
// bare file name further down also requires.
std::wstring app_path() { return program_folder() + KOVA_APP_FOLDER + L"/kovabackup.exe"; }

// A running kovabackup.exe, ended at the latest when the test is done.
class App {
 public:
  // The path is quoted so that spaces in it survive; the arguments follow after one space. The
  // command line is passed through line.data() because CreateProcessW may write into that buffer.
  // If the start fails, started_ stays false and the destructor touches no handle.
  explicit App(const std::wstring& arguments = L"") {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring line = L"\"" + app_path() + L"\" " + arguments;
    started_ = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                &process_) != 0;
  }
  // A process still running when the test ends is killed with code 99, so a failed assertion
  // leaves no instance behind; both handles from PROCESS_INFORMATION are closed in every case.
  ~App() {
    if (!started_) return;
    if (::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
      ::TerminateProcess(process_.hProcess, 99);
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
  }
  // Copies are deleted because two App objects would close the same handles twice.
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  bool started() const { return started_; }
  DWORD id() const { return process_.dwProcessId; }
  // The exit code, or nothing when the process is still running after the wait.
  std::optional<DWORD> wait(DWORD milliseconds) const {
    // A timeout and a failed wait both give nullopt. If GetExitCodeProcess fails, the code stays
    // 0.
    if (::WaitForSingleObject(process_.hProcess, milliseconds) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION process_{};
};

// The buffer starts empty, so a failed call yields an empty name.
std::wstring class_of(HWND window) {
  wchar_t name[256] = L"";
  ::GetClassNameW(window, name, 256);
  return name;
}

// Titles longer than 2047 characters come back cut at the buffer size.
std::wstring text_of(HWND window) {
  wchar_t text[2048] = L"";
  ::GetWindowTextW(window, text, 2048);
  return text;
}

// A top-level window of the process with the class and title, waited for.
HWND find_window(DWORD process, const std::wstring& type, const std::wstring& title, int seconds = 30) {
  // The callback cannot capture, so the filter and the result travel through LPARAM in this
  // struct. Its references stay valid because the struct lives in this frame for the whole search.
  struct Search {
    DWORD process;
    const std::wstring& type;
    const std::wstring& title;
    HWND found = nullptr;
  } search{process, type, title};
  // With seconds = 0 the loop makes exactly one pass, which the tests use to check that a window
  // is absent or present right now.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          // Windows of other processes and hidden windows are skipped. An empty title matches any
          // title. Returning FALSE stops the enumeration at the first match.
          auto* s = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          ::GetWindowThreadProcessId(window, &owner);
          if (owner != s->process || !::IsWindowVisible(window)) return TRUE;
          if (class_of(window) != s->type || (!s->title.empty() && text_of(window) != s->title)) return TRUE;
          s->found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    // The found handle is checked before the deadline, so a window found on the last pass is still
    // returned. After the deadline the result is null.
    if (search.found != nullptr || std::chrono::steady_clock::now() >= deadline) return search.found;
    // The list is polled every 50 ms until the window appears or time runs out.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The texts of a box's static controls, joined.
std::wstring box_text(HWND box) {
  // Only Static children are read, in the order FindWindowExW gives them, and each text is
  // followed by a newline. The callers only search the result, so the order does not matter.
  // Button captions are not included.
  std::wstring all;
  for (HWND child = ::FindWindowExW(box, nullptr, L"Static", nullptr); child != nullptr;
       child = ::FindWindowExW(box, child, L"Static", nullptr))
    all += text_of(child) + L"\n";
  return all;
}

// Types into the dialog's file-name field, key by key (posted: Wine hands no
// sent message to another process under its null driver).
void type_into(HWND dialog, const std::wstring& text) {
  // EnumChildWindows also visits nested children, so the first visible Edit found anywhere in the
  // dialog is used.
  HWND field = nullptr;
  ::EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        if (class_of(child) != L"Edit" || !::IsWindowVisible(child)) return TRUE;
        *reinterpret_cast<HWND*>(data) = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&field));
  // An ASSERT inside a void helper returns only from type_into. The calling test goes on and
  // presses the button anyway.
  ASSERT_NE(field, nullptr) << "no file-name field";
  // Posted to the dialog's thread like the button press that follows, so
  // the keys are handled first.
  for (wchar_t c : text) ::PostMessageW(field, WM_CHAR, c, 1);
}

// Waits at most 200 × 50 ms = 10 s, then returns silently even if the window still exists.
void wait_gone(HWND window) {
  for (int i = 0; i < 200 && ::IsWindow(window); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Posts the same WM_COMMAND that a real click sends, with the control's handle as lParam. If the
// dialog has no such button, lParam is null.
void press(HWND dialog, int button) {
  ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(dialog, button)));
}

// The result is empty when no path comes back. Freeing a null pointer with CoTaskMemFree is
// allowed.
std::wstring local_app_data() {
  PWSTR path = nullptr;
  ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path);
  std::wstring out = path != nullptr ? path : L"";
  ::CoTaskMemFree(path);
  return out;
}

// Binary mode keeps the line endings exactly as written. A missing file gives an empty string, so
// the failure messages that print the log still work before the log exists.
std::string read_text(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binary mode and truncation write "#123456\n" with a bare line feed, which is exactly the text
// the later comparisons expect.
void write_text(const std::wstring& path, const std::string& text) {
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out << text;
}

// getline drops each '\n', but a '\r' would stay at the end of its line. Empty text gives no
// lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first line that begins with the prefix, and where it is.
std::pair<std::string, std::size_t> line_starting(const std::vector<std::string>& lines,
                                                  const std::string& prefix, std::size_t from = 0) {
  // rfind(prefix, 0) == 0 is a starts-with test. When nothing matches, the pair is ("",
  // lines.size()): has() compares the index with size, and line() yields an empty string on which
  // every find fails.
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) == 0) return {lines[i], i};
  }
  return {"", lines.size()};
}

class TempFolder {
 public:
  // The process id plus the tick count keeps folders apart across runs and across concurrent test
  // processes.
  TempFolder() {
    wchar_t base[MAX_PATH];
    ::GetTempPathW(MAX_PATH, base);
    path_ = std::wstring(base) + L"kova-window-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(::GetTickCount64());
    ::CreateDirectoryW(path_.c_str(), nullptr);
  }
  // SHFileOperationW expects a list ended by two nulls. The string's own terminator plus the
  // appended L'\0' supply them. FOF_NO_UI deletes the whole tree with no prompt.
  ~TempFolder() {
    std::wstring from = path_ + L'\0';
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_NO_UI;
    ::SHFileOperationW(&operation);
  }
  const std::wstring& path() const { return path_; }
  // SHCreateDirectoryExW creates every missing level, e.g. both a and a\b. The full path is
  // returned even if the folder already existed.
  std::wstring make(const std::wstring& relative) const {
    const std::wstring full = path_ + L"\\" + relative;
    ::SHCreateDirectoryExW(nullptr, full.c_str(), nullptr);
    return full;
  }

 private:
  std::wstring path_;
};

// Converts to UTF-8 with forward slashes, e.g. C:\t\a becomes C:/t/a. In this form the path can be
// pasted into JSON text without escaping backslashes.
std::string forward(const std::wstring& path) {
  std::string text = from_wide(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// No runtime is registered in this test, so the app shows an error box instead of its window.
TEST(Window, WithoutTheRuntimeTellsWhereToGetItAndEndsWithoutAWindow) {
  App app;
  ASSERT_TRUE(app.started());
  // "#32770" is the system's dialog class, which message boxes also use.
  const HWND box = find_window(app.id(), L"#32770", L"KovaBackup");
  ASSERT_NE(box, nullptr) << "no error box";
  const std::wstring text = box_text(box);
  EXPECT_NE(text.find(L"WebView2 Runtime is missing"), std::wstring::npos) << from_wide(text);
  EXPECT_NE(text.find(L"https://developer.microsoft.com/microsoft-edge/webview2/"), std::wstring::npos)
      << from_wide(text);
  // A zero wait checks once, while the box is still open, that no main window was created.
  EXPECT_EQ(find_window(app.id(), L"KovaBackupWindow", L"", 0), nullptr);
  press(box, IDOK);
  // After OK the process is expected to end by itself with exit code 101.
  EXPECT_EQ(app.wait(20'000), std::optional<DWORD>(101));
}

// The window itself, in this process (Wine passes no sent message between
// processes under its null driver): its class, title, icons, sizes, the
// remembered colour it paints before the page, and the close rule.
TEST(Window, OpensMaximisedWithItsIconMinimumSizeAndRememberedColour) {
  TempFolder temp;
  // The colour file lives in the temp folder and is handed to MainWindow, so this test never
  // touches the user's profile.
  const std::string remembered = from_wide(temp.path() + L"\\window-background");
  write_text(to_wide(remembered), "#123456\n");
  auto context = shell::build_app_context();
  ASSERT_TRUE(context.ok());
  commands::AppState state;
  shell::EventHub events;
  shell::win32::Win32Host host(events);
  commands::TaskRuntime tasks(2, 1);
  commands::Dispatcher dispatcher(commands::build_command_table(), state, host, tasks);
  shell::win32::WindowThread thread;
  // Each close request is counted, and the handler's return value decides it: true refuses the
  // close, as the checks at the end show.
  int close_requests = 0;
  bool refuse = true;
  shell::win32::MainWindow main_window(
      context.value(), dispatcher, events, thread,
      [&](shell::WindowEvent) {
        ++close_requests;
        return refuse;
      },
      remembered);
  // Everything below runs on this thread, so SendMessageW reaches the window directly.
  ASSERT_TRUE(main_window.create());
  const HWND window = main_window.handle();

  EXPECT_EQ(class_of(window), L"KovaBackupWindow");
  EXPECT_EQ(text_of(window), L"KovaBackup");
  EXPECT_TRUE(::IsZoomed(window));
  // The icons are read from the window class; WM_GETICON must return the same large icon.
  const auto big = reinterpret_cast<HICON>(::GetClassLongPtrW(window, GCLP_HICON));
  ASSERT_NE(big, nullptr);
  EXPECT_NE(::GetClassLongPtrW(window, GCLP_HICONSM), 0);
  EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(window, WM_GETICON, ICON_BIG, 0)), big);
  ICONINFO icon{};
  ASSERT_TRUE(::GetIconInfo(big, &icon));
  BITMAP colour{};
  ::GetObjectW(icon.hbmColor, sizeof colour, &colour);
  // The width of the icon's colour bitmap is checked.
  EXPECT_EQ(colour.bmWidth, 32) << "the system's standard icon size";
  ::DeleteObject(icon.hbmColor);
  ::DeleteObject(icon.hbmMask);

  ::ShowWindow(window, SW_RESTORE);
  RECT client{};
  ::GetClientRect(window, &client);
  RECT frame{};
  ::GetWindowRect(window, &frame);
  // 1080 x 720 inside the frame, unless the screen is smaller than that (the
  // null driver's is 1024 x 768): then as large as the system lets a window be.
  const int frame_width = (frame.right - frame.left) - client.right;
  const int frame_height = (frame.bottom - frame.top) - client.bottom;
  EXPECT_EQ(client.right, std::min(1080, ::GetSystemMetrics(SM_CXMAXTRACK) - frame_width));
  EXPECT_EQ(client.bottom, std::min(720, ::GetSystemMetrics(SM_CYMAXTRACK) - frame_height));
  ::SetWindowPos(window, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::GetClientRect(window, &client);
  // Asking for a 300 × 200 outer size still leaves an 880 × 600 client area.
  EXPECT_EQ(client.right, 880) << "never narrower than the minimum";
  EXPECT_EQ(client.bottom, 600) << "never lower than the minimum";

  // What the window paints behind the page.
  const auto painted = [window] {
    // WM_ERASEBKGND is sent with a 4 × 4 memory bitmap as the DC, so the colour is read from that
    // bitmap rather than from a screen. The old bitmap is selected back before anything is
    // deleted.
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, 4, 4);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(memory), 0);
    const COLORREF pixel = ::GetPixel(memory, 1, 1);
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return pixel;
  };
  EXPECT_EQ(painted(), RGB(0x12, 0x34, 0x56)) << "the remembered colour from the first frame";
  // Changing the colour both repaints and rewrites the file, in lower case with a trailing line
  // feed.
  main_window.set_background(shell::Colour{0x0b, 0x13, 0x29});
  EXPECT_EQ(painted(), RGB(0x0b, 0x13, 0x29));
  EXPECT_EQ(read_text(to_wide(remembered)), "#0b1329\n");

  // A close the handler refuses leaves the window; one it lets through ends
  // the loop with code 0.
  ::SendMessageW(window, WM_CLOSE, 0, 0);
  // A sent WM_CLOSE is handled before SendMessageW returns, so the refusal is visible at once.
  EXPECT_TRUE(::IsWindow(window));
  refuse = false;
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  // The posted close waits in the queue until run_loop pulls it. The handler then lets it through,
  // which ends the loop.
  EXPECT_EQ(main_window.run_loop(), 0);
  EXPECT_FALSE(::IsWindow(window));
  // Both the refused close and the accepted one reached the handler.
  EXPECT_EQ(close_requests, 2);
}

TEST(Window, ChoosersOpenAtTheNearestFolderThatExists) {
  TempFolder temp;
  const std::wstring inner = temp.make(L"a\\b");
  const std::string base = from_wide(temp.path());
  // Cases: an existing folder stays as it is; missing tails are dropped with either separator; a
  // missing folder on the bare drive falls back to the drive root (the first three characters of
  // base); an empty start stays empty.
  struct Case {
    std::string start;
    std::string expected;
  } cases[] = {
      {from_wide(inner), from_wide(inner)},
      {from_wide(inner) + "\\not made\\deeper", from_wide(inner)},
      {forward(inner) + "/not made", from_wide(inner)},
      {base + "\\missing", base},
      {base.substr(0, 2) + "\\no such folder here\\x", base.substr(0, 3)},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(shell::win32::nearest_existing_folder(c.start), c.expected);
  }
}

TEST(Window, RunsThePageBridgeOnTheStandInRuntime) {
  TempFolder temp;
  // The source holds a.txt, c.txt and sub\b.txt, three files in all, which the run must copy.
  const std::wstring source = temp.make(L"source");
  temp.make(L"source\\sub");
  write_text(source + L"\\a.txt", "abc");
  write_text(source + L"\\c.txt", "cc");
  write_text(source + L"\\sub\\b.txt", "hello");
  const std::wstring destination = temp.path() + L"\\destination";
  // The runtime DLL is copied into the EBWebView\x64 layout inside the temp folder, and that
  // folder is registered as the user's runtime.
  const std::wstring runtime = temp.make(L"runtime\\EBWebView\\x64");
  ASSERT_TRUE(::CopyFileW((program_folder() + L"EmbeddedBrowserWebView.dll").c_str(),
                          (runtime + L"\\EmbeddedBrowserWebView.dll").c_str(), FALSE));
  const UserRegistration registered(L"120.0.2210.91", temp.path() + L"\\runtime");

  // The page's colour of the last start.
  const std::wstring data_folder = local_app_data() + L"\\kovabackup";
  ::SHCreateDirectoryExW(nullptr, data_folder.c_str(), nullptr);
  // This writes into the real local application data folder, because the app reads its remembered
  // colour from there.
  write_text(data_folder + L"\\window-background", "#123456\n");

  const std::string s = forward(source);
  const std::string d = forward(destination);
  // The JSON is built by concatenation, so a path containing a quote would break it. Forward
  // slashes avoid any escaping.
  const std::string sync = R"({"sourceDir":")" + s + R"(","destDir":")" + d +
                           R"(","mode":"SafeBackup","missingPolicy":"RestoreToDestination"})";
  // Each line is one step for the runtime to perform. Every call and foreign-call line takes the
  // next id starting at 1, so the foreign list_drives is id 4.
  const std::string plan =
      "fetch https://app.kova.localhost/index.html?v=3.0\n"
      "fetch https://app.kova.localhost/no-such-file.js\n"
      "fetch https://elsewhere.example/x.js\n"
      R"(call ["plugin:event.listen",{"json":{"event":"backup-progress","id":1}}])"
      "\n"
      R"(call ["scan_folder",{"json":{"path":")" +
      s +
      R"("}}])"
      "\n"
      R"(call ["run_sync",{"json":)" +
      sync +
      "}]\n"
      R"(foreign-call ["list_drives",{"json":{}}])"
      "\n"
      R"(call ["no_such_command",{"json":{}}])"
      "\n"
      "navigate ftp://example.com/file\n"
      "new-window https://example.com/page\n"
      R"(call ["plugin:window.set_background_color",{"json":{"label":"main","color":"#0b1329"}}])"
      "\n"
      R"(call ["plugin:window.maximize",{"json":{"label":"main"}}])"
      "\n"
      R"(call ["plugin:window.is_maximized",{"json":{"label":"main"}}])"
      "\n"
      R"(call ["plugin:window.title",{"json":{"label":"main"}}])"
      "\n"
      R"(call ["plugin:dialog.ask",{"json":{"message":"Go on with the test?"}}])"
      "\n"
      R"(call ["plugin:dialog.message",{"json":{"message":"All done","title":"Done"}}])"
      "\n"
      R"(call ["select_folder_dialog",{"json":{"defaultPath":")" +
      s +
      R"(/not made/deeper"}}])"
      "\n"
      R"(call ["select_folder_dialog",{"json":{"defaultPath":")" +
      s +
      R"("}}])"
      "\n"
      R"(call ["select_files_dialog",{"json":{"defaultPath":")" +
      s +
      R"(/not made/either"}}])"
      "\n"
      "close\n";
  write_text(temp.path() + L"\\plan.txt", plan);
  const std::wstring log = temp.path() + L"\\log.txt";
  // These variables are set in this process before App starts. CreateProcessW, given a null
  // environment, passes them on to the app.
  const ScopedVariable plan_variable(L"KOVA_STANDIN_PLAN", (temp.path() + L"\\plan.txt").c_str());
  const ScopedVariable log_variable(L"KOVA_STANDIN_LOG", log.c_str());
  // Outside addresses go to a recording opener instead of the system's.
  const DoneEvent opened;
  const std::wstring opened_file = temp.path() + L"\\opened.txt";
  // The checks at the end expect the test child to write the new window's address into opened_file
  // and to signal opened.
  const ScopedVariable opener(L"KOVA_OPENER", to_wide(test_child_path()).c_str());
  const ScopedVariable mode(L"KOVA_CHILD_MODE", L"args");
  const ScopedVariable args_file(L"KOVA_CHILD_ARGS_FILE", opened_file.c_str());
  const ScopedVariable done_event(L"KOVA_CHILD_DONE_EVENT", to_wide(opened.name()).c_str());

  // The app must start after every variable above is set, or it would not see them.
  App app;
  ASSERT_TRUE(app.started());

  // The question box: while it is open, the window is looked at.
  const HWND question = find_window(app.id(), L"#32770", L"KovaBackup");
  ASSERT_NE(question, nullptr) << read_text(log);
  EXPECT_NE(box_text(question).find(L"Go on with the test?"), std::wstring::npos);
  const HWND window = find_window(app.id(), L"KovaBackupWindow", L"KovaBackup", 0);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(::IsZoomed(window)) << "created maximised; the page's own maximise is refused";
  press(question, IDOK);

  const HWND message = find_window(app.id(), L"#32770", L"Done");
  ASSERT_NE(message, nullptr) << read_text(log);
  EXPECT_NE(box_text(message).find(L"All done"), std::wstring::npos);
  press(message, IDOK);

  // The folder choosers: the first opens at the nearest folder that exists
  // and is taken as it is, the second is cancelled.
  const HWND chooser = find_window(app.id(), L"#32770", L"Select Folder for Backup");
  ASSERT_NE(chooser, nullptr) << read_text(log);
  // The chooser opened at the nearest existing folder; the full source path is typed in and taken
  // as it is.
  type_into(chooser, source);
  press(chooser, IDOK);
  // Without this wait, the next search could find the closing dialog again, since both dialogs
  // have the same title.
  wait_gone(chooser);
  const HWND again = find_window(app.id(), L"#32770", L"Select Folder for Backup");
  ASSERT_NE(again, nullptr) << read_text(log);
  press(again, IDCANCEL);
  wait_gone(again);
  const HWND files = find_window(app.id(), L"#32770", L"Select Files for Backup");
  ASSERT_NE(files, nullptr) << read_text(log);
  // Two quoted names, relative to the folder the dialog opened in, select both files.
  type_into(files, L"\"a.txt\" \"c.txt\"");
  press(files, IDOK);

  // The plan's final close ends the app with code 0.
  EXPECT_EQ(app.wait(30'000), std::optional<DWORD>(0)) << read_text(log);
  ASSERT_TRUE(opened.wait());
  EXPECT_EQ(read_text(opened_file), "https://example.com/page\n");

  const auto lines = lines_of(read_text(log));
  const auto has = [&lines](const std::string& prefix) {
    return line_starting(lines, prefix).second < lines.size();
  };
  const auto line = [&lines](const std::string& prefix) { return line_starting(lines, prefix).first; };

  // The environment: the installed runtime's kind, the user-data folder in
  // the local application data; the page's origin and how it is served.
  EXPECT_EQ(line("environment "),
            "environment check=1 kind=0 options=none user-data=" + from_wide(data_folder) + "\\webview");
  EXPECT_TRUE(has("controller parent-class=KovaBackupWindow"));
  // The first frame's colour comes from the file written before the start.
  EXPECT_TRUE(has("background #123456 alpha=255")) << "the remembered colour from the first frame";
  EXPECT_TRUE(has("filter https://app.kova.localhost/* context=0"));
  EXPECT_TRUE(has("script length=")) << read_text(log);
  EXPECT_NE(line("script ").find("bridge=1 transport=1 separator=backslash"), std::string::npos)
      << line("script ");
  EXPECT_TRUE(has("navigate https://app.kova.localhost/index.html"));
  EXPECT_TRUE(
      has("settings script=1 web-message=1 script-dialogs=1 status-bar=0 dev-tools=0 context-menus=1 "
          "host-objects=0 zoom-control=0"))
      << line("settings ");
  EXPECT_TRUE(has("navigation allowed https://app.kova.localhost/index.html"));
  EXPECT_NE(
      line("served https://app.kova.localhost/index.html status=200").find("type=text/html; charset=utf-8"),
      std::string::npos);
  EXPECT_NE(line("served https://app.kova.localhost/index.html?v=3.0").find("status=200"), std::string::npos);
  EXPECT_NE(
      line("served https://app.kova.localhost/index.html?v=3.0").find("policy=1 starts=<!DOCTYPE html>"),
      std::string::npos)
      << line("served https://app.kova.localhost/index.html?v=3.0");
  EXPECT_NE(line("served https://app.kova.localhost/no-such-file.js").find("status=404"), std::string::npos);
  // A request outside the app's origin passes the filter and is not served by the app.
  EXPECT_TRUE(has("unfiltered https://elsewhere.example/x.js"));
  EXPECT_TRUE(has("navigation cancelled ftp://example.com/file"));
  EXPECT_TRUE(has("new-window handled https://example.com/page"));

  // The answers, in the order of the calls; the call from another origin
  // is never answered.
  std::vector<std::string> answers;
  for (const auto& l : lines) {
    // substr(7) strips "answer ", leaving id, then o (ok) or e (error), then the JSON value.
    if (l.rfind("answer ", 0) == 0) answers.push_back(l.substr(7));
  }
  // 14 ids but 13 answers, because the foreign call (id 4) is never answered.
  ASSERT_EQ(answers.size(), 13u) << read_text(log);
  EXPECT_EQ(answers[0], "1:o1");
  const auto tree = nlohmann::json::parse(answers[1].substr(3));
  // The folder is expected to come before the files in the listing.
  ASSERT_EQ(answers[1].substr(0, 3), "2:o");
  std::vector<std::string> names;
  for (const auto& node : tree) names.push_back(node.at("name").get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "a.txt", "c.txt"}));
  ASSERT_EQ(answers[2].substr(0, 3), "3:o") << answers[2];
  // Three files: a.txt, c.txt and sub\b.txt.
  EXPECT_EQ(nlohmann::json::parse(answers[2].substr(3)).at("files_copied"), 3);
  EXPECT_EQ(read_text(destination + L"\\sub\\b.txt"), "hello");
  // Numbered 5, not 4, because id 4 went to the foreign call.
  EXPECT_EQ(answers[3], "5:e\"Command no_such_command not found\"");
  EXPECT_EQ(answers[4], "6:onull");
  // The page's set_background_color also rewrote the remembered colour.
  EXPECT_EQ(read_text(data_folder + L"\\window-background"), "#0b1329\n");
  EXPECT_TRUE(has("background #0b1329 alpha=255"));
  EXPECT_EQ(answers[5], R"(7:e"plugin:window.maximize not allowed on window \"main\" by the capability table")")
      << "the page may not change its window";
  // Still true, because the window was created maximised.
  EXPECT_EQ(answers[6], "8:otrue");
  EXPECT_EQ(answers[7], "9:o\"KovaBackup\"");
  // The question was answered by pressing OK.
  EXPECT_EQ(answers[8], "10:otrue");
  EXPECT_EQ(answers[9], "11:onull");
  EXPECT_EQ(answers[10], "12:o\"" + s + "\"") << "the nearest folder that exists";
  EXPECT_EQ(answers[11], "13:onull");
  // Each chosen name is joined to the folder with a forward slash.
  EXPECT_EQ(answers[12], "14:o[\"" + s + "/a.txt\",\"" + s + "/c.txt\"]")
      << "opened in the nearest folder that exists, two files chosen";

  // The run's progress events: all before the run's answer, in order.
  const std::size_t run_answer = line_starting(lines, "answer 3:").second;
  // Each "events " line is a JSON array of [name, payload] pairs. is_sorted allows equal
  // neighbours, so a repeated count passes.
  std::vector<std::uint64_t> completed;
  bool finished = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("events ", 0) != 0) continue;
    EXPECT_LT(i, run_answer) << "an event after the run's answer";
    for (const auto& event : nlohmann::json::parse(lines[i].substr(7))) {
      EXPECT_EQ(event.at(0), "backup-progress");
      completed.push_back(event.at(1).at("files_completed").get<std::uint64_t>());
      finished = event.at(1).at("is_finished").get<bool>();
    }
  }
  ASSERT_FALSE(completed.empty());
  EXPECT_TRUE(std::is_sorted(completed.begin(), completed.end()));
  // The last event must report all 3 files and a finished run.
  EXPECT_EQ(completed.back(), 3u);
  EXPECT_TRUE(finished);
}

TEST(Window, ACloseDuringARunIsRefusedAndAnnounced) {
  TempFolder temp;
  const std::wstring runtime = temp.make(L"runtime\\EBWebView\\x64");
  ASSERT_TRUE(::CopyFileW((program_folder() + L"EmbeddedBrowserWebView.dll").c_str(),
                          (runtime + L"\\EmbeddedBrowserWebView.dll").c_str(), FALSE));
  const UserRegistration registered(L"120.0.2210.91", temp.path() + L"\\runtime");
  // The plan listens for the exit confirmation, closes twice, then asks the app to exit.
  write_text(temp.path() + L"\\plan.txt",
             R"(call ["plugin:event.listen",{"json":{"event":"request_exit_confirmation","id":1}}])"
             "\n"
             "close\n"
             "close\n"
             R"(call ["exit_app",{"json":{}}])"
             "\n");
  const std::wstring log = temp.path() + L"\\log.txt";
  const ScopedVariable plan_variable(L"KOVA_STANDIN_PLAN", (temp.path() + L"\\plan.txt").c_str());
  const ScopedVariable log_variable(L"KOVA_STANDIN_LOG", log.c_str());

  // With --test-hold-running, both closes are expected to be refused and announced, and exit_app
  // to end the process with 0.
  App app(L"--test-hold-running");
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.wait(30'000), std::optional<DWORD>(0)) << read_text(log);
  const auto lines = lines_of(read_text(log));
  int announced = 0;
  for (const auto& l : lines) {
    // Only a line that exactly matches the event with a null payload counts, so exactly two
    // announcements are expected.
    if (l == R"(events [["request_exit_confirmation",null]])") ++announced;
  }
  EXPECT_EQ(announced, 2) << read_text(log);
}

}  // namespace
}  // namespace kova::testing
