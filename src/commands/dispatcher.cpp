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

CommandSpec CommandSpec::on_lane(std::string name, std::string lane, CommandBody body) {
  CommandSpec spec(std::move(name), Runs::Lane, std::move(body));
  spec.lane = std::move(lane);
  return spec;
}

CommandSpec CommandSpec::deferred_reply(std::string name, DeferredBody body) {
  CommandSpec spec;
  spec.name = std::move(name);
  spec.runs = Runs::Deferred;
  spec.deferred = std::move(body);
  return spec;
}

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

Reply run_body(const CommandBody& body, std::string_view name, const Payload& payload,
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

void deliver(const ReplyFn& reply, Reply answer) noexcept {
  try {
    reply(std::move(answer));
  } catch (...) {
    // The channel is gone (the page went away); the call has been answered as
    // far as this side can.
  }
}

// A deferred body answers through `reply` itself, later; what fails before it
// has handed its work on (an argument that does not decode) is answered here.
// The reply given to the body answers at most once, so a body that threw after
// answering is not answered twice.
void run_deferred(const DeferredBody& body, std::string_view name, const Payload& payload, CommandEnv& env,
                  ReplyFn reply) noexcept {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto once = [reply, answered](Reply answer) {
    if (!answered->exchange(true)) deliver(reply, std::move(answer));
  };
  try {
    try {
      const Args args(name, payload);
      body(args, env, once);
    } catch (const std::exception& e) {
      once(Reply::error(e.what()));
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

  if (spec->runs == Runs::Sync) {
    deliver(reply, run_body(spec->body, name, payload, env_));
    return true;
  }
  if (spec->runs == Runs::Deferred) {
    run_deferred(spec->deferred, name, payload, env_, std::move(reply));
    return true;
  }

  // The task owns everything it touches, so it may outlive this dispatcher's
  // caller; the environment refers to objects that live as long as the runtime.
  auto task = [body = spec->body, command = std::string(name), payload = std::move(payload), reply,
               env = env_]() mutable { deliver(reply, run_body(body, command, payload, env)); };
  try {
    if (spec->runs == Runs::Lane)
      env_.tasks.post_to_lane(spec->lane, std::move(task));
    else
      env_.tasks.spawn(std::move(task));
  } catch (const std::exception& e) {
    deliver(reply, Reply::error(e.what()));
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
