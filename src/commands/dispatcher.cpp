// The bridge's native end. A body may throw (an argument that does not decode,
// a library failure, memory); whatever happens, the call gets exactly one
// answer and no exception reaches the caller or a worker thread.
#include "commands/dispatcher.h"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "engine/models_json.h"

namespace kova::commands {

Reply Reply::value(std::string json_text) { return Reply{true, std::move(json_text)}; }

Reply Reply::null() { return Reply{true, "null"}; }

Reply Reply::error(std::string_view message) { return Reply{false, models::json_string(message)}; }

void CommandTable::add(CommandSpec spec) {
  std::string name = spec.name;
  commands_.insert_or_assign(std::move(name), std::move(spec));
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  const auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, spec] : commands_) out.push_back(name);
  return out;
}

namespace {

// The body on the reading thread. Whatever it throws becomes the call's answer.
Started start_body(const CommandBody& body, std::string_view name, const Payload& payload,
                   CommandEnv& env) noexcept {
  try {
    try {
      const Args args(name, payload);
      return body(args, env);
    } catch (const std::exception& e) {
      return Reply::error(e.what());
    } catch (...) {
      return Reply::error("command " + std::string(name) + " failed");
    }
  } catch (...) {
    // Building the error reply itself failed (out of memory): still answer.
    return Reply{false, "\"command failed\""};
  }
}

// A command's deferred work, wherever it runs. Work that ends without a reply
// is answered with its prefix and what stopped it.
Reply run_work(const Deferred& deferred, std::string_view name) noexcept {
  try {
    try {
      return deferred.work();
    } catch (const std::exception& e) {
      return Reply::error(deferred.failure_prefix + e.what());
    } catch (...) {
      if (deferred.failure_prefix.empty()) return Reply::error("command " + std::string(name) + " failed");
      return Reply::error(deferred.failure_prefix + "the job ended without a result");
    }
  } catch (...) {
    return Reply{false, "\"command failed\""};
  }
}

void deliver(const ReplyFn& reply, Reply answer) noexcept {
  try {
    reply(std::move(answer));
  } catch (...) {
    // The channel is gone (the page went away); the call has been answered as
    // far as this side can.
  }
}

// Work that answers by itself. The reply it is handed answers at most once,
// so a start that throws after its work has answered is not answered twice.
void start_own(const Deferred& deferred, std::string_view name, ReplyFn reply) noexcept {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  ReplyFn once = [reply, answered](Reply answer) {
    if (!answered->exchange(true)) deliver(reply, std::move(answer));
  };
  try {
    try {
      deferred.start(once);
    } catch (const std::exception& e) {
      once(Reply::error(deferred.failure_prefix + e.what()));
    } catch (...) {
      once(Reply::error("command " + std::string(name) + " failed"));
    }
  } catch (...) {
    try {
      once(Reply{false, "\"command failed\""});
    } catch (...) {
    }
  }
}

}  // namespace

Dispatcher::Dispatcher(CommandTable table, AppState& state, Host& host, TaskRuntime& tasks)
    : table_(std::move(table)),
      folder_sizes_(std::make_unique<scanner::FolderSizeWalks>()),
      env_{state, host, tasks, *folder_sizes_} {}

bool Dispatcher::dispatch_command(std::string_view name, Payload payload, ReplyFn reply) {
  const CommandSpec* spec = table_.find(name);
  if (spec == nullptr) return false;

  Started started = start_body(spec->body, name, payload, env_);
  if (auto* answer = std::get_if<Reply>(&started)) {
    deliver(reply, std::move(*answer));
    return true;
  }
  Deferred deferred = std::get<Deferred>(std::move(started));
  if (deferred.pool == Pool::Own) {
    start_own(deferred, name, std::move(reply));
    return true;
  }
  if (spec->runs == Runs::Sync) {
    deliver(reply, run_work(deferred, name));
    return true;
  }

  // The task owns everything it touches, so it may outlive this dispatcher's
  // caller; the work refers only to objects that live as long as the runtime.
  const Pool pool = deferred.pool;
  const std::string lane = deferred.lane;
  std::string failure_prefix = deferred.failure_prefix;
  auto task = [deferred = std::move(deferred), command = std::string(name), reply]() {
    deliver(reply, run_work(deferred, command));
  };
  try {
    if (pool == Pool::Workers) {
      env_.tasks.spawn(std::move(task));
    } else if (pool == Pool::Lane) {
      env_.tasks.post_to_lane(lane, std::move(task));
    } else {
      env_.tasks.spawn_blocking(std::move(task));
    }
  } catch (const std::exception& e) {
    // The work was never started; what it held (a run's admission) is let go
    // with it before the call is answered.
    deliver(reply, Reply::error(failure_prefix + e.what()));
  }
  return true;
}

void Dispatcher::wait_idle() {
  env_.tasks.wait_idle();
  folder_sizes_->wait_idle();
}

std::string Dispatcher::not_found_message(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace kova::commands
