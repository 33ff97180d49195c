// The command bridge's native end: the command table, argument decoding with
// the exact rejection texts, and dispatch of each call either on the calling
// (event-loop) thread or as a task on the worker pool. Every call is answered
// exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/app_state.h"
#include "commands/host.h"
#include "commands/task_runtime.h"
#include "engine/folder_size_walks.h"
#include "engine/models.h"

namespace kova::commands {

// The answer to one call: ok with the value's compact JSON text, or rejected
// with the rejection value's JSON text (always a JSON string here).
struct Reply {
  bool ok = false;
  std::string json;

  static Reply value(std::string json_text);  // already compact JSON
  static Reply null();
  static Reply error(std::string_view message);
};

using ReplyFn = std::function<void(Reply)>;

// A decoding failure; its what() is the whole rejection text.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The payload of one call: a JSON value (normally an object), or raw bytes,
// which no command of ours accepts.
struct Payload {
  nlohmann::json json = nlohmann::json::object();
  bool is_bytes = false;
};

// Decodes a call's arguments by key. Supported types: std::string, bool,
// std::uint64_t, std::vector<std::string>, std::vector<std::uint8_t>,
// models::SyncMode, models::MissingFilePolicy, models::BackupProfile.
// Texts that name a file, a folder or an address (the keys path, paths,
// sourceDir, destDir, defaultPath, customPath, filePath, url, and a profile's
// sources, destination and log_path) must hold no NUL.
// A failure throws ArgError with
//   "invalid args `KEY` for command `CMD`: DETAIL".
class Args {
 public:
  Args(std::string_view command, const Payload& payload);

  // Missing or null: "command CMD missing required key KEY".
  template <typename T>
  T required(std::string_view key) const;

  // Missing or null: nothing.
  template <typename T>
  std::optional<T> optional(std::string_view key) const;

  std::string_view command() const { return command_; }

 private:
  const nlohmann::json* find(std::string_view key) const;
  [[noreturn]] void fail(std::string_view key, std::string_view detail) const;
  template <typename T>
  T decode(std::string_view key, const nlohmann::json& value) const;

  std::string command_;
  const Payload& payload_;
};

// Everything a command body may reach besides its arguments.
struct CommandEnv {
  AppState& state;
  Host& host;
  TaskRuntime& tasks;
  scanner::FolderSizeWalks& folder_sizes;
};

// Where a command's body runs:
// - Sync: on the calling (event-loop) thread, answered before dispatch returns;
// - Async: as a task on a worker thread, answered when it ends;
// - Lane: on the lane named in the spec, one thread that runs the calls of its
//   lane one after another in the order they came, each answered when it
//   ends; the event loop is free meanwhile, and a lane's answers keep the
//   order of its calls;
// - Deferred: the body is given the reply and runs on the calling thread; it
//   hands its work elsewhere and answers later, exactly once.
enum class Runs { Sync, Async, Lane, Deferred };

using CommandBody = std::function<Reply(const Args&, CommandEnv&)>;
using DeferredBody = std::function<void(const Args&, CommandEnv&, ReplyFn)>;

struct CommandSpec {
  CommandSpec() = default;
  // A Sync or Async command.
  CommandSpec(std::string name_, Runs runs_, CommandBody body_)
      : name(std::move(name_)), runs(runs_), body(std::move(body_)) {}
  static CommandSpec on_lane(std::string name, std::string lane, CommandBody body);
  static CommandSpec deferred_reply(std::string name, DeferredBody body);

  std::string name;
  Runs runs = Runs::Sync;
  CommandBody body;
  std::string lane;       // Runs::Lane only
  DeferredBody deferred;  // Runs::Deferred only, instead of body
};

class CommandTable {
 public:
  void add(CommandSpec spec);
  const CommandSpec* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandSpec, std::less<>> commands_;
};

class Dispatcher {
 public:
  Dispatcher(CommandTable table, AppState& state, Host& host, TaskRuntime& tasks);

  // Returns false for a name that is not in the table; the caller then rejects
  // the call with not_found_message(name). Synchronous commands are answered
  // before this returns, asynchronous ones later from a worker thread.
  bool dispatch_command(std::string_view name, Payload payload, ReplyFn reply);

  static std::string not_found_message(std::string_view name);  // "Command {} not found"

  // Blocks until every call started so far has been answered: tasks, lanes
  // and folder sizes.
  void wait_idle();

 private:
  CommandTable table_;
  // Before env_, which refers to it, so that it outlives every call.
  std::unique_ptr<scanner::FolderSizeWalks> folder_sizes_;
  CommandEnv env_;
};

}  // namespace kova::commands
