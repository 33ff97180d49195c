/*
 * Runs the context builder on a new pthread with the requested stack size and joins it before
 * returning. The outcome is turned into a ContextError that separates a thread that could not
 * start from a builder that failed or threw. The job lives on the caller's stack, which outlives
 * the thread because the caller joins before reading it.
 */
#include "shell/context_thread.h"

#include <pthread.h>

#include <optional>

#include "platform/os_error.h"

namespace kova::shell {
namespace {

struct Job {
  const ContextBuilder* build;
  std::optional<Result<AppContext, std::string>> result;
};

// Exceptions derived from std::exception become failure text inside the job, so they do not leave
// the thread function.
void* run_job(void* raw) {
  auto* job = static_cast<Job*>(raw);
  try {
    job->result.emplace((*job->build)());
  } catch (const std::exception& e) {
    job->result.emplace(fail(std::string("building the application context threw: ") + e.what()));
  }
  return nullptr;
}

}  // namespace

Result<AppContext, ContextError> build_context_on_thread(const ContextBuilder& build,
                                                         std::size_t stack_bytes) {
  Job job{&build, std::nullopt};
  const auto thread_error = [](int code) {
    return Err{ContextError{ContextFailure::ThreadNotCreated,
                            "unable to create thread with 8MiB stack: " + platform::os_error_message(code)}};
  };

  pthread_attr_t attributes;
  if (const int code = pthread_attr_init(&attributes); code != 0) return thread_error(code);
  // A failing stack size skips the create and is reported as ThreadNotCreated with its system
  // text.
  int code = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  if (code == 0) code = pthread_create(&thread, &attributes, run_job, &job);
  // Destroyed on both paths, once creation has been tried.
  pthread_attr_destroy(&attributes);
  if (code != 0) return thread_error(code);
  pthread_join(thread, nullptr);

  if (!job.result || !job.result->ok()) {
    // The result is empty only if run_job never set it, which gives the reason "no result".
    const std::string reason = job.result ? job.result->error() : std::string("no result");
    return Err{
        ContextError{ContextFailure::BuildFailed, "failed to build the application context: " + reason}};
  }
  return std::move(*job.result).value();
}

}  // namespace kova::shell
