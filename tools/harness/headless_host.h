// The host of the harness: events become output lines, dialogs answer from a
// prepared list, and an exit request is carried out by the reading loop once
// the current call has been answered, as the window's event loop would.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/host.h"
#include "line_writer.h"

namespace kova::harness {

class HeadlessHost : public commands::Host {
 public:
  // answers: one JSON value per dialog, used in order; when they run out,
  // every further dialog is cancelled.
  HeadlessHost(LineWriter& writer, std::deque<nlohmann::json> answers);

  void emit(std::string_view event, std::string payload_json) override;
  std::optional<std::string> pick_folder(std::string_view title,
                                         const std::optional<std::string>& start) override;
  std::vector<std::string> pick_files(std::string_view title,
                                      const std::optional<std::string>& start) override;
  void exit(int code) override;

  // The code of a requested exit, if one was requested.
  std::optional<int> exit_requested() const;

 private:
  std::optional<nlohmann::json> next_answer();

  LineWriter& writer_;
  std::mutex answers_mutex_;
  std::deque<nlohmann::json> answers_;
  std::atomic<int> exit_code_{-1};
};

// Reads a dialog-answer file: one JSON value per non-blank line. A folder
// dialog takes a string (the chosen folder) or null (cancelled); a files
// dialog takes an array of strings, or null or [] (cancelled).
std::deque<nlohmann::json> read_dialog_answers(const std::string& path);

}  // namespace kova::harness
