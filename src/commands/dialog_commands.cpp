// The native pickers, shown by the host around the page. A cancelled dialog
// is an answer, not a failure.
#include <string>
#include <vector>

#include "commands/command_modules.h"
#include "engine/models_json.h"
#include "platform/paths.h"

namespace kova::commands {
namespace {

// Chosen paths go back to the page as UTF-8 text with '/' separators.
std::string path_for_page(const std::string& path) {
  return platform::to_forward_slashes(platform::lossy_utf8(path));
}

Reply select_folder_dialog(const Args& args, CommandEnv& env) {
  const auto start = args.optional<std::string>("defaultPath");
  const auto chosen = env.host.pick_folder("Select Folder for Backup", start);
  if (!chosen) return Reply::null();
  return Reply::value(models::json_string(path_for_page(*chosen)));
}

Reply select_files_dialog(const Args& args, CommandEnv& env) {
  const auto start = args.optional<std::string>("defaultPath");
  const auto chosen = env.host.pick_files("Select Files for Backup", start);
  std::string out = "[";
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (i != 0) out.push_back(',');
    out += models::json_string(path_for_page(chosen[i]));
  }
  out.push_back(']');
  return Reply::value(std::move(out));
}

}  // namespace

void register_dialog_commands(CommandTable& table) {
  table.add({"select_folder_dialog", Runs::Sync, select_folder_dialog});
  table.add({"select_files_dialog", Runs::Sync, select_files_dialog});
}

}  // namespace kova::commands
