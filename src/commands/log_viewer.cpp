// The log viewer's read of a report. Very large reports are cut to their
// first part so the page never has to hold hundreds of megabytes of text.
#include <cstdint>
#include <memory>
#include <string>

#include "commands/command_modules.h"
#include "commands/whole_file.h"
#include "engine/models_json.h"
#include "platform/file_stat.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace kova::commands {
namespace {

constexpr std::uint64_t kWholeFileLimit = 10 * 1024 * 1024;
constexpr std::size_t kCappedReadSize = 5 * 1024 * 1024;
constexpr std::string_view kCapNotice =
    "\n\n[NOTICE: Log file display capped at 5 MB because file exceeds 10 MB limit]";

// One read request for the head of the file: what it returns is what is
// shown, decoded leniently since the cut may fall inside a character.
Result<std::string> read_capped(const std::string& path) {
  auto file = platform::InputFile::open(path);
  if (!file) return fail(file.error().message());
  auto buffer = std::make_unique<char[]>(kCappedReadSize);
  auto got = file->read(buffer.get(), kCappedReadSize);
  if (!got) return fail(got.error().message());
  std::string text = platform::lossy_utf8(std::string_view(buffer.get(), *got));
  text.append(kCapNotice);
  return text;
}

Reply read_log_file(const Args& args, CommandEnv&) {
  const std::string path = platform::to_native_separators(args.required<std::string>("path"));
  if (auto metadata = platform::stat_path(path, true); metadata && metadata->size > kWholeFileLimit) {
    auto text = read_capped(path);
    if (!text) return Reply::error(text.error());
    return Reply::value(models::json_string(*text));
  }
  auto content = read_whole_file(path);
  if (!content) return Reply::error("Unable to read log file at " + path + ": " + content.error().message());
  if (!platform::is_valid_utf8(*content)) {
    return Reply::error("Unable to read log file at " + path + ": " + kNotUtf8);
  }
  return Reply::value(models::json_string(*content));
}

}  // namespace

void register_log_viewer_commands(CommandTable& table) {
  table.add({"read_log_file", Runs::Sync, read_log_file});
}

}  // namespace kova::commands
