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
#include "platform/readable_file.h"

namespace kova::commands {
namespace {

constexpr std::uint64_t kWholeFileLimit = 10 * 1024 * 1024;
constexpr std::size_t kCappedReadSize = 5 * 1024 * 1024;
constexpr std::string_view kCapNotice =
    "\n\n[NOTICE: Log file display capped at 5 MB because file exceeds 10 MB limit]";

// One read request for the head of the file: what it returns is what is
// shown, decoded leniently since the cut may fall inside a character.
Result<std::string> read_capped(platform::InputFile& file) {
  auto buffer = std::make_unique<char[]>(kCappedReadSize);
  auto got = file.read(buffer.get(), kCappedReadSize);
  if (!got) return fail(got.error().message());
  std::string text = platform::lossy_utf8(std::string_view(buffer.get(), *got));
  text.append(kCapNotice);
  return text;
}

std::string unreadable(const std::string& path, std::string_view detail) {
  return "Unable to read log file at " + path + ": " + std::string(detail);
}

// The size that decides between the whole text and the capped head is the
// opened file's own, so a file swapped or grown after a look at its path
// cannot slip past the cap; only a file that cannot be opened is judged by
// its path, to choose the message's form.
Reply read_log_file(const Args& args, CommandEnv&) {
  const std::string path = platform::to_native_separators(args.required<std::string>("path"));
  auto file = platform::open_readable_file(path);
  if (!file) {
    const auto metadata = platform::stat_path(path, true);
    if (metadata && metadata->size > kWholeFileLimit) return Reply::error(file.error().message());
    return Reply::error(unreadable(path, file.error().message()));
  }
  if (const auto metadata = file->stat(); metadata && metadata->size > kWholeFileLimit) {
    auto text = read_capped(*file);
    if (!text) return Reply::error(text.error());
    return Reply::value(models::json_string(*text));
  }
  auto content = read_to_end(*file);
  if (!content) return Reply::error(unreadable(path, content.error().message()));
  if (!platform::is_valid_utf8(*content)) return Reply::error(unreadable(path, kNotUtf8));
  return Reply::value(models::json_string(*content));
}

}  // namespace

void register_log_viewer_commands(CommandTable& table) {
  table.add({"read_log_file", Runs::Sync, read_log_file});
}

}  // namespace kova::commands
