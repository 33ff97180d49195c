/*
 * Implements the harness host. emit wraps each event and its payload into one line through the
 * shared LineWriter. The pick methods take the next queued answer under a mutex, and exit only
 * stores the code for exit_requested to report. read_dialog_answers builds the queue the
 * constructor takes.
 */
#include "headless_host.h"

#include "platform/paths.h"

#include <fstream>
#include <stdexcept>

#include "engine/models_json.h"

namespace kova::harness {

HeadlessHost::HeadlessHost(LineWriter& writer, std::deque<nlohmann::json> answers)
    : writer_(writer), answers_(std::move(answers)) {}

void HeadlessHost::emit(std::string_view event, std::string payload_json) {
  // The payload goes out unescaped, so it must already be JSON; only the event name is quoted.
  writer_.write_line({"{\"event\":", models::json_string(event), ",\"payload\":", payload_json, "}"});
}

std::optional<nlohmann::json> HeadlessHost::next_answer() {
  const std::lock_guard lock(answers_mutex_);
  if (answers_.empty()) return std::nullopt;
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

std::optional<std::string> HeadlessHost::pick_folder(std::string_view, const std::optional<std::string>&) {
  const auto answer = next_answer();
  // Null, a missing answer or any non-string value cancels the dialog.
  if (!answer || !answer->is_string()) return std::nullopt;
  return answer->get<std::string>();
}

std::vector<std::string> HeadlessHost::pick_files(std::string_view, const std::optional<std::string>&) {
  const auto answer = next_answer();
  std::vector<std::string> chosen;
  if (!answer || !answer->is_array()) return chosen;
  for (const auto& element : *answer) {
    // Non-string elements are dropped instead of rejecting the whole answer.
    if (element.is_string()) chosen.push_back(element.get<std::string>());
  }
  return chosen;
}

void HeadlessHost::exit(int code) { exit_code_.store(code); }

std::optional<int> HeadlessHost::exit_requested() const {
  const int code = exit_code_.load();
  // The atomic starts at -1, so a negative code reads as no exit requested.
  if (code < 0) return std::nullopt;
  return code;
}

std::deque<nlohmann::json> read_dialog_answers(const std::string& path) {
  // The path is UTF-8, which a narrow file name is not on Windows.
  std::ifstream in(platform::path_from_text(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read dialog answers from " + path);
  std::deque<nlohmann::json> answers;
  std::string line;
  // Blank lines still advance the count, so an error names the actual line of the file.
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      answers.push_back(nlohmann::json::parse(line));
    } catch (const nlohmann::json::exception& e) {
      throw std::runtime_error(path + " line " + std::to_string(number) + ": " + e.what());
    }
  }
  return answers;
}

}  // namespace kova::harness
