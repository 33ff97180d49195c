// The command harness as a child process of a test: request lines to its
// standard input, reply and event lines from its standard output.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/test_platform.h"

namespace kova::harness {

// The harness program: named by the build, or beside the test programs.
inline std::string harness_program() {
#ifdef KOVA_HARNESS_PATH
  return KOVA_HARNESS_PATH;
#else
  const auto name = testing::path_from_utf8(testing::executable_name("kova-harness"));
  return testing::utf8_of(testing::program_folder() / name);
#endif
}

class HarnessProcess {
 public:
  // wrapper: a program and its arguments that start the harness in turn
  // (it gets the harness's path and options after its own arguments).
  HarnessProcess(const std::string& working_folder, const std::vector<std::string>& options = {},
                 const std::vector<std::string>& wrapper = {})
      : child_(arguments(options, wrapper), working_folder) {}

  void send(const std::string& line) { ASSERT_TRUE(child_.send(line + "\n")); }
  void send_json(const nlohmann::json& request) { send(request.dump()); }
  void close_input() { child_.close_input(); }

  // The next output line, or nothing at the end of the output.
  std::optional<std::string> read_line() { return child_.read_line(); }

  nlohmann::json read_json() {
    const auto line = read_line();
    if (!line) {
      ADD_FAILURE() << "the harness ended its output early";
      return nullptr;
    }
    return nlohmann::json::parse(*line);
  }

  // The exit code, or -1 when the process did not exit normally.
  int wait_exit() { return child_.wait_exit(); }

 private:
  static std::vector<std::string> arguments(const std::vector<std::string>& options,
                                            const std::vector<std::string>& wrapper) {
    std::vector<std::string> argv = wrapper;
    argv.push_back(harness_program());
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  }

  testing::ChildProcess child_;
};

}  // namespace kova::harness
