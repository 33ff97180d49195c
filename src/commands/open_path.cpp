// Handing an address, a file or a folder to the system's opener. The opener
// is started with an argument vector and never waited for; what it does
// after it has started is the system's business.
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_modules.h"
#include "engine/atomic_copy.h"
#include "platform/file_stat.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace kova::commands {
namespace {

// Only lower-case schemes count as addresses; anything else is a path.
bool is_web_address(std::string_view text) {
  return text.starts_with("http://") || text.starts_with("https://");
}

// The path without its last component; nothing for a root or a single name,
// whose "parent" would only be the working folder.
std::optional<std::string> usable_parent(const std::string& path) {
  auto parent = sync_engine::parent_of(path);
  if (!parent || parent->empty()) return std::nullopt;
  return parent;
}

Reply open_system_path(const Args& args, CommandEnv&) {
  const auto text = args.required<std::string>("path");
  if (is_web_address(text)) {
    if (auto opened = platform::open_with_system(text); !opened) {
      return Reply::error("Failed to open URL: " + opened.error().message());
    }
    return Reply::null();
  }

  const std::string path = platform::to_native_separators(text);
  if (const auto metadata = platform::stat_path(path, true)) {
    const bool folder = metadata->kind == platform::FileKind::Directory;
    if (auto opened = platform::open_with_system(path); !opened) {
      return Reply::error((folder ? "Failed to open folder: " : "Failed to open file: ") +
                          opened.error().message());
    }
    return Reply::null();
  }

  // A path that is gone: show the folder it was in, if that is still there.
  if (const auto parent = usable_parent(path); parent && platform::stat_path(*parent, true)) {
    (void)platform::open_with_system(*parent);
    return Reply::null();
  }
  return Reply::error("File or folder does not exist: " + path);
}

}  // namespace

void register_open_path_commands(CommandTable& table) {
  table.add({"open_system_path", Runs::Sync, open_system_path});
}

}  // namespace kova::commands
