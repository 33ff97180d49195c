// The updater's five commands on the command table. The two transfers run as
// asynchronous commands: the worker that runs the command hands the transfer
// to the runtime's pool for blocking work and waits for it there, so a slow
// server never holds a worker that backup runs need.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "commands/dispatcher.h"
#include "commands/task_runtime.h"
#include "platform/result.h"

namespace kova::updater {

void register_update_commands(commands::CommandTable& table);

// Runs a transfer on the blocking pool and waits for it. A job that ends
// without a result (it threw, or the runtime dropped it) becomes the prefix
// followed by the runtime's description.
template <typename Job>
Result<std::string> await_transfer(commands::TaskRuntime& tasks, Job job, std::string_view failure_prefix) {
  try {
    return tasks.run_blocking(std::move(job));
  } catch (const std::exception& e) {
    return fail(std::string(failure_prefix) + e.what());
  } catch (...) {
    return fail(std::string(failure_prefix) + "the job ended without a result");
  }
}

}  // namespace kova::updater
