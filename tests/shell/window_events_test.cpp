// A close request is refused exactly while a backup runs, and each refusal
// tells the page; the context is built on its own thread or fails with the
// start-up texts.
#include "shell/window_events.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "shell/context_thread.h"

namespace kova::shell {
namespace {

// Records each emitted event and payload in order, so a test can compare the whole sequence. The
// pickers return nothing and exit does nothing, so no test waits on a dialog or ends the process.
struct RecordingHost final : commands::Host {
  std::vector<std::pair<std::string, std::string>> emitted;
  void emit(std::string_view event, std::string payload) override { emitted.emplace_back(event, payload); }
  std::optional<std::string> pick_folder(std::string_view, const std::optional<std::string>&) override {
    return {};
  }
  std::vector<std::string> pick_files(std::string_view, const std::optional<std::string>&) override {
    return {};
  }
  void exit(int) override {}
};

// A true return means the close is held back. With no run marked, the result is false and nothing
// reaches the page.
TEST(HandleWindowEvent, CloseWithoutARunIsAllowedAndSilent) {
  commands::AppState state;
  RecordingHost host;
  EXPECT_FALSE(handle_window_event(state, host, WindowEvent::CloseRequested));
  EXPECT_TRUE(host.emitted.empty());
}

TEST(HandleWindowEvent, CloseDuringARunIsRefusedAndAnnouncedEachTime) {
  commands::AppState state;
  // Setting the running flag marks a backup as in progress without starting one.
  state.running_flag->exchange(true);
  RecordingHost host;
  EXPECT_TRUE(handle_window_event(state, host, WindowEvent::CloseRequested));
  EXPECT_TRUE(handle_window_event(state, host, WindowEvent::CloseRequested));
  // Two requests give two identical entries, so refusals are not merged. Each carries the text
  // "null" as its payload.
  const std::vector<std::pair<std::string, std::string>> expected(2, {"request_exit_confirmation", "null"});
  EXPECT_EQ(host.emitted, expected);
  // A refusal leaves the run marked as running and does not set the cancel flag, so stopping the
  // run is left to the page.
  EXPECT_TRUE(state.running_flag->load());
  EXPECT_FALSE(state.cancel_flag->load());
}

// Only CloseRequested is acted on; any other event returns false even while a run is marked.
TEST(HandleWindowEvent, OtherEventsAreIgnoredEvenDuringARun) {
  commands::AppState state;
  state.running_flag->exchange(true);
  RecordingHost host;
  EXPECT_FALSE(handle_window_event(state, host, WindowEvent::Other));
  EXPECT_TRUE(host.emitted.empty());
}

TEST(HandleWindowEvent, AfterTheRunEndsTheCloseGoesThrough) {
  commands::AppState state;
  RecordingHost host;
  {
    state.running_flag->exchange(true);
    // The guard holds the flag set just above. The close after the block goes through, which shows
    // that the flag is cleared once the guard leaves scope.
    commands::RunningGuard guard(state.running_flag);
    EXPECT_TRUE(handle_window_event(state, host, WindowEvent::CloseRequested));
  }
  EXPECT_FALSE(handle_window_event(state, host, WindowEvent::CloseRequested));
}

TEST(ContextThread, BuildsTheApplicationContext) {
  // The builder runs on a thread of its own, and its Result comes back here. On failure the
  // error's message is printed with the assertion.
  auto built = build_context_on_thread(build_app_context);
  ASSERT_TRUE(built.ok()) << built.error().message;
  const AppContext& context = built.value();
  EXPECT_EQ(context.identity.product_name, "KovaBackup");
  EXPECT_EQ(context.identity.version, "1.1.2");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "KovaBackup");
  EXPECT_EQ(context.window.width, 1080);
  EXPECT_EQ(context.window.height, 720);
  EXPECT_EQ(context.window.min_width, 880);
  EXPECT_EQ(context.window.min_height, 600);
  EXPECT_TRUE(context.window.maximized);
  EXPECT_TRUE(context.window.centered);
  EXPECT_EQ(context.start_url(), "kova://app/index.html");
}

TEST(ContextThread, RunsTheBuilderWithTheLargeStack) {
  std::size_t stack = 0;
  // The builder reads its own thread's stack size through pthread_getattr_np, a GNU extension, so
  // this test needs a platform that has it.
  auto built = build_context_on_thread([&stack]() -> Result<AppContext, std::string> {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    return build_app_context();
  });
  ASSERT_TRUE(built.ok());
  // EXPECT_GE is used because the system may round the requested stack size up.
  EXPECT_GE(stack, context_thread_stack_bytes);
}

TEST(ContextThread, AFailedBuildIsReported) {
  // The builder's own failure text is kept after a fixed prefix, and the error kind tells it apart
  // from a thread that never started.
  auto built = build_context_on_thread([]() -> Result<AppContext, std::string> { return fail("no page"); });
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().kind, ContextFailure::BuildFailed);
  EXPECT_EQ(built.error().message, "failed to build the application context: no page");
}

TEST(ContextThread, AThreadThatCannotBeCreatedIsReportedWithTheSystemText) {
  bool ran = false;
  auto built = build_context_on_thread(
      [&ran]() -> Result<AppContext, std::string> {
        ran = true;
        return build_app_context();
      },
      std::numeric_limits<std::size_t>::max() / 2);
  ASSERT_FALSE(built.ok());
  EXPECT_FALSE(ran);
  EXPECT_EQ(built.error().kind, ContextFailure::ThreadNotCreated);
  // rfind at position 0 tests for the prefix. The rest is the system's own text, which differs
  // between systems, so only its "(os error " part is checked.
  EXPECT_EQ(built.error().message.rfind("unable to create thread with 8MiB stack: ", 0), 0u)
      << built.error().message;
  EXPECT_NE(built.error().message.find("(os error "), std::string::npos);
}

}  // namespace
}  // namespace kova::shell
