// Builds the application context on a thread of its own with a large stack and
// waits for it, as start-up does before the window exists.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/result.h"
#include "shell/app_context.h"

namespace kova::shell {

inline constexpr std::size_t context_thread_stack_bytes = 8u * 1024u * 1024u;

enum class ContextFailure { ThreadNotCreated, BuildFailed };

struct ContextError {
  ContextFailure kind = ContextFailure::BuildFailed;
  std::string message;  // the line for standard error
};

using ContextBuilder = std::function<Result<AppContext, std::string>()>;

// ThreadNotCreated: "unable to create thread with 8MiB stack: <system text>";
// BuildFailed: the builder's reason. The stack size is a parameter only so a
// test can make the thread fail.
Result<AppContext, ContextError> build_context_on_thread(
    const ContextBuilder& build, std::size_t stack_bytes = context_thread_stack_bytes);

}  // namespace kova::shell
