// Drives the real dispatcher and command table the way the page does: a call
// by name with a JSON object, answered once with a value or an error text.
// The host records events and dialog requests and answers dialogs from a
// prepared list; a test may also react to each event on the thread that
// sends it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "commands/host.h"
#include "commands/task_runtime.h"

namespace kova::testing {

struct Event {
  std::string name;
  nlohmann::json payload;
};

struct DialogRequest {
  std::string kind;  // "folder" or "files"
  std::string title;
  std::optional<std::string> start;
};

class RecordingHost : public commands::Host {
 public:
  // Called on the emitting thread for each event.
  std::function<void(const Event&)> on_event;
  std::deque<std::optional<std::string>> folder_answers;
  std::deque<std::vector<std::string>> files_answers;

  // The reaction runs before the event is recorded, so a test that waits for
  // an event sees everything its reaction did.
  void emit(std::string_view event, std::string payload_json) override {
    Event recorded{std::string(event), nlohmann::json::parse(payload_json)};
    if (on_event) on_event(recorded);
    {
      std::lock_guard lock(mutex_);
      events_.push_back(recorded);
    }
    changed_.notify_all();
  }

  std::optional<std::string> pick_folder(std::string_view title,
                                         const std::optional<std::string>& start) override {
    dialogs.push_back({"folder", std::string(title), start});
    if (folder_answers.empty()) return std::nullopt;
    auto answer = folder_answers.front();
    folder_answers.pop_front();
    return answer;
  }

  std::vector<std::string> pick_files(std::string_view title,
                                      const std::optional<std::string>& start) override {
    dialogs.push_back({"files", std::string(title), start});
    if (files_answers.empty()) return {};
    auto answer = files_answers.front();
    files_answers.pop_front();
    return answer;
  }

  void exit(int code) override { exit_codes.push_back(code); }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Blocks until at least `count` events have been recorded.
  void wait_for_events(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return events_.size() >= count; });
  }

  std::vector<DialogRequest> dialogs;
  std::vector<int> exit_codes;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// The outcome of one call, with the reply counted so a test can see that a
// call was answered exactly once.
struct Outcome {
  bool handled = false;
  bool ok = false;
  nlohmann::json value;  // the value, or the rejection value (a string)

  std::string error() const { return !ok && value.is_string() ? value.get<std::string>() : std::string(); }
};

class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture() : CommandFixture(commands::build_command_table()) {}
  explicit CommandFixture(commands::CommandTable table)
      : tasks_(4, 2), dispatcher_(std::move(table), state_, host_, tasks_) {}
  ~CommandFixture() override { tasks_.wait_idle(); }

  // Starts a call; the future becomes ready when the call is answered.
  std::future<Outcome> start(std::string_view name, nlohmann::json args = nlohmann::json::object(),
                             bool bytes = false) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto replies = std::make_shared<std::atomic<int>>(0);
    auto future = promise->get_future();
    commands::Payload payload;
    payload.json = std::move(args);
    payload.is_bytes = bytes;
    const bool handled =
        dispatcher_.dispatch_command(name, std::move(payload), [this, promise, replies](commands::Reply r) {
          // A second reply would be a fault of the dispatcher; make it loud.
          if (replies->fetch_add(1) != 0) ADD_FAILURE() << "a call was answered twice";
          Outcome outcome;
          outcome.handled = true;
          outcome.ok = r.ok;
          outcome.value = nlohmann::json::parse(r.json);
          promise->set_value(std::move(outcome));
          {
            std::lock_guard lock(replies_mutex_);
            ++replies_;
          }
          replied_.notify_all();
        });
    if (!handled) {
      Outcome outcome;
      outcome.value = commands::Dispatcher::not_found_message(name);
      promise->set_value(std::move(outcome));
    }
    return future;
  }

  Outcome call(std::string_view name, nlohmann::json args = nlohmann::json::object(), bool bytes = false) {
    return start(name, std::move(args), bytes).get();
  }

  // Blocks until `count` calls of this fixture have been answered in all.
  void wait_for_replies(std::size_t count) {
    std::unique_lock lock(replies_mutex_);
    replied_.wait(lock, [&] { return replies_ >= count; });
  }

  std::mutex replies_mutex_;
  std::condition_variable replied_;
  std::size_t replies_ = 0;
  commands::AppState state_;
  RecordingHost host_;
  commands::TaskRuntime tasks_;
  commands::Dispatcher dispatcher_;
};

// Runs a test body in another working folder and goes back afterwards.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedWorkingFolder() { std::filesystem::current_path(previous_); }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace kova::testing
