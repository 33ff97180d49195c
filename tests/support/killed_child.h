// A child process killed at a chosen point of its work, for the tests of what
// a crash leaves behind. The child is the test program itself, started again
// to run one test (the child's part) with its inputs in environment
// variables. At the point where it is to die it writes a line the parent
// waits for and stays there, so the kill lands there and nowhere else; the
// parent kills it as the system kills a process (SIGKILL, TerminateProcess),
// with no chance to clean up.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/state_folder.h"
#include "support/test_platform.h"

namespace kova::testing {

inline constexpr const char* kChildPartVariable = "KOVA_TEST_CHILD_PART";
inline constexpr std::string_view kStoppedLine = "kova-test-child-stopped";

// Child side: true in the child started to run `test` ("Suite.Name"). Its
// journals go where its parent's go.
inline bool is_child_part(std::string_view test) {
  const auto part = environment(kChildPartVariable);
  if (!part || *part != test) return false;
  follow_state_home_variable();
  return true;
}

// Child side: the point is reached; waits there to be killed.
[[noreturn]] inline void stop_here() {
  std::printf("\n%s\n", std::string(kStoppedLine).c_str());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Parent side: a child stopped at its point, alive until kill().
class StoppedChild {
 public:
  // Starts the test program named `program` (its name as built, without
  // ".exe") again to run only `test`, with the variables set for it (the
  // parent's state folder goes with the environment). Nothing when it ends
  // or fails without reaching stop_here().
  static std::unique_ptr<StoppedChild> start(
      std::string_view program, const std::string& test,
      const std::vector<std::pair<std::string, std::string>>& variables) {
    std::vector<std::unique_ptr<ScopedEnvironment>> set;
    set.push_back(std::make_unique<ScopedEnvironment>(kChildPartVariable, test));
    for (const auto& [name, value] : variables)
      set.push_back(std::make_unique<ScopedEnvironment>(name, value));
    auto child = std::unique_ptr<StoppedChild>(new StoppedChild(std::make_unique<ChildProcess>(
        std::vector<std::string>{utf8_of(program_folder() / path_from_utf8(executable_name(program))),
                                 "--gtest_filter=" + test})));
    child->process_->close_input();
    while (const auto line = child->process_->read_line()) {
      std::string_view text = *line;
      if (text.ends_with('\r')) text.remove_suffix(1);
      if (text == kStoppedLine) return child;
    }
    return nullptr;
  }

  std::uint32_t id() const { return id_; }

  // Kills the child where it stands and waits for its end.
  void kill() { process_.reset(); }

 private:
  explicit StoppedChild(std::unique_ptr<ChildProcess> process)
      : process_(std::move(process)), id_(process_->id()) {}
  std::unique_ptr<ChildProcess> process_;  // killed, if still running, when it goes
  std::uint32_t id_;
};

// Runs `test` of the test program in a child and kills it at its stop_here().
// Returns the child's id once it has been killed there, or nothing when it
// never reached that point.
inline std::optional<std::uint32_t> kill_child_at(
    std::string_view program, const std::string& test,
    const std::vector<std::pair<std::string, std::string>>& variables) {
  const auto child = StoppedChild::start(program, test, variables);
  if (!child) return std::nullopt;
  child->kill();
  return child->id();
}

}  // namespace kova::testing
