/*
 * Starts the application and keeps it running until the GTK loop ends. run reads the test flags
 * and moves into the data folder. It then builds the shared state, event hub, GTK host, worker
 * pools and dispatcher, and builds the context through build_context_on_thread. Only after
 * gtk_init_check succeeds does it create the window, optionally add the test hooks, attach the
 * host and enter gtk_main. When the loop returns, the event hub is closed and the process ends
 * with the host's exit code.
 */
#include "shell/app.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "commands/task_runtime.h"
#include "platform/graphics.h"
#include "platform/user_folders.h"
#include "shell/context_thread.h"
#include "shell/event_hub.h"
#include "shell/graphics_start.h"
#include "shell/gtk_host.h"
#include "shell/main_window.h"
#include "shell/process_end.h"
#include "shell/window_events.h"

namespace kova::shell {
namespace {

struct StartOptions {
  bool automation = false;
  bool hold_running = false;
  bool event_burst = false;
};

StartOptions read_options(int argc, char** argv) {
  StartOptions options;
  // argv[0] is skipped, flags must match exactly, and any other argument is ignored.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--test-automation") options.automation = true;
    if (arg == "--test-hold-running") options.hold_running = true;
    if (arg == "--test-event-burst") options.event_burst = true;
  }
  return options;
}

// The application works in its data folder (profiles land there), whatever
// folder a menu launch happens to start it in.
std::filesystem::path enter_data_folder() {
  const auto folder = std::filesystem::path(platform::user_data_folder()) / "kovabackup";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // The working folder changes only if the folder could be created. On any error a message is
  // printed, but start-up goes on and the folder path is still returned for the web view's data.
  if (!error) std::filesystem::current_path(folder, error);
  if (error)
    std::fprintf(stderr, "cannot use the data folder %s: %s\n", folder.c_str(), error.message().c_str());
  return folder;
}

// A progress record shaped like a real one, so the measurement carries a
// realistic amount of text per event.
std::string burst_payload(std::uint64_t index, std::uint64_t count) {
  // For index 0 and count 4 this gives files_completed 1, bytes_completed 4096, total_bytes 16384,
  // percent "25.000000" (std::to_string's six decimals) and is_finished false. Only the last index
  // sets is_finished true.
  return "{\"current_file\":\"/home/user/Documents/file-" + std::to_string(index) +
         ".txt\",\"files_completed\":" + std::to_string(index + 1) +
         ",\"total_files\":" + std::to_string(count) +
         ",\"bytes_completed\":" + std::to_string((index + 1) * 4096) +
         ",\"total_bytes\":" + std::to_string(count * 4096) + ",\"percent\":" +
         std::to_string(100.0 * static_cast<double>(index + 1) / static_cast<double>(count)) +
         ",\"speed_mb_s\":12.5,\"is_finished\":" + (index + 1 == count ? "true" : "false") +
         ",\"message\":\"Copying\"}";
}

// Largest size plugin:test.reply answers, 16 MiB (16777216 characters).
constexpr std::uint64_t kMaxTestReply = 16 * 1024 * 1024;

// Characters index, index+1, ... of a 32-letter cycle.
std::string reply_text(std::uint64_t index, std::size_t size) {
  constexpr std::string_view cycle = "0123456789abcdefghijklmnopqrstuv";
  std::string text(size, ' ');
  // The cycle starts at index modulo 32, so reply_text(3, 4) is "3456" and reply_text(31, 2) is
  // "v0".
  for (std::size_t i = 0; i < size; ++i) text[i] = cycle[(index + i) % cycle.size()];
  return text;
}

void add_test_hooks(AppContext& context, MainWindow& window, commands::Host& host) {
  Capability hooks;
  hooks.identifier = "test-hooks";
  hooks.description = "Granted only when the application is started with --test-event-burst";
  hooks.windows = {context.window.label};
  hooks.groups = {{"test",
                   "emit a burst of events from a worker thread; answer with a text of a given size",
                   {"plugin:test.emit_burst", "plugin:test.reply"}}};
  // The capability table is rebuilt with the test capability appended, scoped to this window's
  // label and naming the two commands registered below.
  auto capabilities = context.capabilities.capabilities();
  capabilities.push_back(std::move(hooks));
  context.capabilities = CapabilityTable(std::move(capabilities));

  window.framework().add("plugin:test.emit_burst",
                         [&host](const std::string&, const commands::Args& args, commands::ReplyFn& reply) {
                           const auto event = args.required<std::string>("event");
                           const auto count = args.required<std::uint64_t>("count");
                           // The worker is detached and the reply goes out at once, so the call is
                           // answered while the events may still be arriving.
                           std::thread([&host, event, count] {
                             for (std::uint64_t i = 0; i < count; ++i)
                               host.emit(event, burst_payload(i, count));
                           }).detach();
                           reply(commands::Reply::null());
                         });
  // {index, size} -> {"index": index, "text": size characters of reply_text}:
  // answers of any size whose every character the page can check.
  window.framework().add(
      "plugin:test.reply", [](const std::string&, const commands::Args& args, commands::ReplyFn& reply) {
        const auto index = args.required<std::uint64_t>("index");
        const auto size = args.required<std::uint64_t>("size");
        // Too-large sizes are refused before any text is built.
        if (size > kMaxTestReply) {
          reply(commands::Reply::error("size above " + std::to_string(kMaxTestReply)));
          return;
        }
        reply(commands::Reply::value("{\"index\":" + std::to_string(index) + ",\"text\":\"" +
                                     reply_text(index, static_cast<std::size_t>(size)) + "\"}"));
      });
}

}  // namespace

void run(int argc, char** argv) {
  start_graphics(platform::gpu_available());
  const StartOptions options = read_options(argc, argv);
  const auto data_folder = enter_data_folder();

  commands::AppState state;
  // exchange(true) sets the flag as if a backup were already running.
  if (options.hold_running) state.running_flag->exchange(true);

  // What the window hands every call to: the event hub behind the
  // host's emit, the worker pools of the asynchronous commands, the window-event
  // handler and the one command handler.
  EventHub events;
  GtkHost host(events);
  // The pool size is clamped to 2..8; when hardware_concurrency reports 0 (unknown), this gives 2.
  const unsigned workers = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  commands::TaskRuntime tasks(workers, 4);
  const auto on_window_event = [&state, &host](WindowEvent event) {
    return handle_window_event(state, host, event);
  };
  commands::Dispatcher dispatcher(commands::build_command_table(), state, host, tasks);

  auto built = build_context_on_thread(build_app_context);
  // A context that fails its checks ends start-up with its reason, before GTK is initialised.
  if (!built.ok()) fail_start(built.error().message);
  AppContext& context = built.value();

  // The program name is set before gtk_init_check.
  g_set_prgname("kovabackup");
  g_set_application_name(context.identity.product_name.c_str());
  if (gtk_init_check(&argc, &argv) == FALSE) {
    // The display name for the message comes from GTK's display argument, or from the DISPLAY
    // variable when there is none.
    const char* display = gdk_get_display_arg_name();
    if (display == nullptr) display = std::getenv("DISPLAY");
    fail_start(std::string("error while running KovaBackup application: cannot open display") +
               (display != nullptr ? std::string(" ") + display : std::string()));
  }

  WindowOptions window_options;
  // Web view data and the window background file live under the data folder entered above; the
  // cache goes under the user cache folder.
  window_options.data_dir = (data_folder / "webview").string();
  window_options.cache_dir = (std::filesystem::path(platform::user_cache_folder()) / "kovabackup").string();
  window_options.background_file = (data_folder / "window-background").string();
  window_options.automation = options.automation;
  MainWindow window(context, window_options, dispatcher, events, on_window_event);
  // The hooks are added after the window exists, because they register on its framework commands,
  // and before it is shown.
  if (options.event_burst) add_test_hooks(context, window, host);
  host.attach(window.gtk_window());
  window.show();
  gtk_main();

  // Closing the hub only after gtk_main returns leaves event delivery open for the whole life of
  // the window.
  events.close();
  end_process(host.exit_code());
}

}  // namespace kova::shell
