// kova-harness: the real dispatcher, task runtime and command table behind a
// line protocol, so the command surface can be driven and tested without a
// window. See docs/harness.md.
//
//   in:  {"id":N,"cmd":"name","args":{...}}      ("bytes":true marks a raw-bytes payload)
//   out: {"id":N,"ok":VALUE} | {"id":N,"err":VALUE} | {"event":"name","payload":VALUE}
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "commands/request_json.h"
#include "commands/task_runtime.h"
#include "engine/models_json.h"
#include "headless_host.h"
#include "line_writer.h"
#include "platform/standard_streams.h"
#ifdef _WIN32
#include "platform/win32/wide_text.h"
#endif

namespace {

using kova::commands::Dispatcher;
using kova::commands::Payload;
using kova::commands::Reply;

constexpr unsigned kWorkers = 4;
constexpr unsigned kBlockingThreads = 8;

struct Options {
  std::string dialog_answers;
};

void usage(std::FILE* to) {
  std::fputs(
      "usage: kova-harness [--dialog-answers FILE]\n"
      "Reads one JSON request per line on standard input and writes replies and\n"
      "events, one JSON object per line, on standard output.\n",
      to);
}

bool parse_options(const std::vector<std::string>& args, Options& options) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--dialog-answers" && i + 1 < args.size()) {
      options.dialog_answers = args[++i];
    } else if (args[i] == "--help") {
      usage(stdout);
      std::exit(0);
    } else {
      return false;
    }
  }
  return true;
}

// {"id":ID,"ok":VALUE} or {"id":ID,"err":VALUE}; the value's text is written
// where it lies.
void write_reply(kova::harness::LineWriter& writer, const nlohmann::json& id, const Reply& reply) {
  writer.write_line({"{\"id\":", id.dump(), reply.ok ? ",\"ok\":" : ",\"err\":", reply.json, "}"});
}

// The id of a request that could not be read whole: a plain value read before
// the failure is complete and is echoed; anything else is null.
nlohmann::json salvaged_id(const nlohmann::json& partial) {
  if (!partial.is_object()) return nullptr;
  const auto id = partial.find("id");
  if (id == partial.end() || id->is_structured()) return nullptr;
  return *id;
}

// A line that is not a request gets an error line with a null id (or the id it
// carried), so a driver never waits for an answer that will not come.
void handle_request(const std::string& line, Dispatcher& dispatcher, kova::harness::LineWriter& writer) {
  const kova::commands::ParsedRequest parsed = kova::commands::parse_request_json(line);
  if (!parsed.ok()) {
    write_reply(writer, salvaged_id(parsed.value), Reply::error("invalid request: " + parsed.error));
    return;
  }
  const nlohmann::json& request = parsed.value;
  if (!request.is_object()) {
    write_reply(writer, nullptr, Reply::error("invalid request: not a JSON object"));
    return;
  }
  const nlohmann::json id = request.contains("id") ? request["id"] : nlohmann::json();
  const auto command = request.find("cmd");
  if (command == request.end() || !command->is_string()) {
    write_reply(writer, id, Reply::error("invalid request: \"cmd\" must be a string"));
    return;
  }
  const std::string name = command->get<std::string>();

  Payload payload;
  if (const auto args = request.find("args"); args != request.end()) payload.json = *args;
  if (const auto bytes = request.find("bytes"); bytes != request.end()) payload.is_bytes = *bytes == true;

  auto reply = [&writer, id](Reply answer) { write_reply(writer, id, answer); };
  if (!dispatcher.dispatch_command(name, std::move(payload), reply)) {
    reply(Reply::error(Dispatcher::not_found_message(name)));
  }
}

}  // namespace

namespace {

// args: the program's arguments as UTF-8.
int run_harness(const std::vector<std::string>& args) {
  // Replies are JSON lines ending in a bare line feed on every platform.
  kova::platform::use_binary_standard_streams();
  Options options;
  if (!parse_options(args, options)) {
    usage(stderr);
    return 2;
  }
  std::deque<nlohmann::json> answers;
  if (!options.dialog_answers.empty()) {
    try {
      answers = kova::harness::read_dialog_answers(options.dialog_answers);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kova-harness: %s\n", e.what());
      return 2;
    }
  }

  kova::harness::LineWriter writer(stdout);
  kova::harness::HeadlessHost host(writer, std::move(answers));
  kova::commands::AppState state;
  kova::commands::TaskRuntime tasks(kWorkers, kBlockingThreads);
  Dispatcher dispatcher(kova::commands::build_command_table(), state, host, tasks);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    handle_request(line, dispatcher, writer);
    if (const auto code = host.exit_requested()) {
      // Like the window's event loop: the process ends without waiting for
      // running tasks, once the call that asked for it has been answered.
      std::fflush(stdout);
      std::_Exit(*code);
    }
  }
  // End of input: let every started call answer, then end normally.
  dispatcher.wait_idle();
  std::fflush(stdout);
  return 0;
}

}  // namespace

#ifdef _WIN32
// The narrow arguments of main are in the ANSI code page; the wide ones carry
// every name.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(kova::platform::win32::from_wide(argv[i]));
  return run_harness(args);
}
#else
int main(int argc, char** argv) { return run_harness(std::vector<std::string>(argv, argv + argc)); }
#endif
