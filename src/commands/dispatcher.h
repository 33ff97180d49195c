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
#include <variant>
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

// When a command answers. Every body runs on the thread that reads the call,
// in the order calls arrive, so what a body decides (a run's admission) is
// settled before the next call is looked at. A synchronous command answers
// before dispatch_command returns; an asynchronous one may hand its long work
// to a pool of the task runtime and answer from there.
enum class Runs { Sync, Async };

// Where the long part of an asynchronous command runs: backup runs on the
// workers, network transfers on the blocking pool. Neither waits for the
// other, so update traffic never holds a thread that a run needs. Listings
// and the sizing of a selection run on a lane: one thread per lane that runs
// the work of its calls one after another in the order they came, so the
// event loop stays free and a lane's answers keep the order of its calls.
// Work that runs on threads of its own (the tree's folder sizes) is started
// by the command and answers when it is done.
enum class Pool { Workers, Blocking, Lane, Own };

// The long part of an asynchronous command. Its reply answers the call; when
// it ends without one (it threw, or could not be started) the call is
// answered with failure_prefix followed by the runtime's description.
struct Deferred {
  Pool pool = Pool::Workers;
  std::function<Reply()> work;
  std::string failure_prefix;
  std::string lane{};  // Pool::Lane: which one
  // Pool::Own, in place of work: starts the work where it runs and returns;
  // the work answers through the reply it is handed, once, from any thread.
  std::function<void(ReplyFn)> start{};
};

// A body's outcome: the answer, or the work that will produce it.
using Started = std::variant<Reply, Deferred>;

using CommandBody = std::function<Started(const Args&, CommandEnv&)>;

struct CommandSpec {
  std::string name;
  Runs runs = Runs::Sync;  // a Sync body's Deferred work runs at once, on the reading thread
  CommandBody body;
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
  // before this returns, asynchronous ones either before it returns or later
  // from the pool that runs their work.
  bool dispatch_command(std::string_view name, Payload payload, ReplyFn reply);

  static std::string not_found_message(std::string_view name);  // "Command {} not found"

  // Blocks until every call started so far has been answered: the pools,
  // the lanes and the folder sizes.
  void wait_idle();

 private:
  CommandTable table_;
  // Before env_, which refers to it, so that it outlives every call.
  std::unique_ptr<scanner::FolderSizeWalks> folder_sizes_;
  CommandEnv env_;
};

}  // namespace kova::commands
