// Start-up on Windows: the same order as on Linux (shared state, the command
// handler, the context on its own thread), then the web view's runtime is
// looked for before any window exists: without it the user is told where to
// get it and the process ends.
#include "shell/app.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "commands/task_runtime.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/user_folders.h"
#include "platform/win32/wide_text.h"
#include "shell/context_thread.h"
#include "shell/event_hub.h"
#include "shell/process_end.h"
#include "shell/win32/main_window.h"
#include "shell/win32/runtime_discovery.h"
#include "shell/win32/win32_host.h"
#include "shell/win32/window_thread.h"
#include "shell/window_events.h"

namespace kova::shell {
namespace {

using platform::win32::to_wide;

// Where the runtime can be had, named in the box when it is missing.
constexpr const wchar_t* runtime_download_address =
    L"https://developer.microsoft.com/microsoft-edge/webview2/";

struct StartOptions {
  bool hold_running = false;
};

StartOptions read_options() {
  StartOptions options;
  int count = 0;
  LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 1; arguments != nullptr && i < count; ++i) {
    if (std::wstring(arguments[i]) == L"--test-hold-running") options.hold_running = true;
  }
  if (arguments != nullptr) ::LocalFree(arguments);
  return options;
}

[[noreturn]] void runtime_missing(const std::string& product) {
  const std::wstring name = to_wide(product);
  const std::wstring text = name +
                            L" cannot start because the Microsoft Edge WebView2 Runtime is missing on this "
                            L"computer.\n\nDownload and install the runtime from " +
                            runtime_download_address + L", then start " + name + L" again.";
  ::MessageBoxW(nullptr, text.c_str(), name.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  std::fprintf(stderr, "error while running %s application: the web view runtime is missing\n",
               product.c_str());
  end_process(kCannotRun);
}

// The data folder (profiles, the web view's data, the remembered colour):
// the application works in it, whatever folder it was started in.
std::string enter_data_folder() {
  const std::string folder = platform::join_path(platform::user_data_folder(), "kovabackup");
  std::error_code error;
  std::filesystem::create_directories(platform::path_from_text(folder), error);
  if (!error) std::filesystem::current_path(platform::path_from_text(folder), error);
  if (error)
    std::fprintf(stderr, "cannot use the data folder %s: %s\n", folder.c_str(), error.message().c_str());
  return folder;
}

}  // namespace

void run(int, char**) {
  // The window draws at the monitor's own resolution (the manifest says so
  // too); the web view runtime wants a single-threaded apartment.
  ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const StartOptions options = read_options();
  const std::string data_folder = enter_data_folder();

  commands::AppState state;
  if (options.hold_running) state.running_flag->exchange(true);

  EventHub events;
  win32::Win32Host host(events);
  const unsigned workers = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  commands::TaskRuntime tasks(workers, 4);
  const auto on_window_event = [&state, &host](WindowEvent event) {
    return handle_window_event(state, host, event);
  };
  commands::Dispatcher dispatcher(commands::build_command_table(), state, host, tasks);

  auto built = build_context_on_thread(build_app_context);
  if (!built.ok()) fail_start(built.error().message);
  AppContext& context = built.value();

  const auto runtime = win32::find_runtime(win32::system_runtime_probe());
  if (!runtime) runtime_missing(context.identity.product_name);

  win32::WindowThread thread;
  win32::MainWindow window(context, dispatcher, events, thread, on_window_event,
                           platform::join_path(data_folder, "window-background"));
  if (!window.create()) {
    fail_start("error while running KovaBackup application: the window could not be created (os error " +
               std::to_string(::GetLastError()) + ")");
  }
  host.on_exit([&window](int code) { window.end(code); });

  const std::wstring web_data = to_wide(platform::join_path(data_folder, "webview"));
  const HRESULT started = window.web_view().start(*runtime, web_data, window.background());
  if (FAILED(started)) {
    const std::wstring name = to_wide(context.identity.product_name);
    const std::wstring text = name + L" cannot start its web view (error 0x" +
                              std::to_wstring(static_cast<unsigned long>(started)) +
                              L").\n\nInstalling the Microsoft Edge WebView2 Runtime again from " +
                              runtime_download_address + L" may help.";
    ::MessageBoxW(window.handle(), text.c_str(), name.c_str(), MB_OK | MB_ICONERROR);
    fail_start("error while running KovaBackup application: the web view runtime could not be started");
  }

  const int code = window.run_loop();
  events.close();
  end_process(code);
}

}  // namespace kova::shell
