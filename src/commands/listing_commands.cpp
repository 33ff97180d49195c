// The listings the folder browser starts from; they only forward to the
// engine, which never fails a listing (what it cannot read it leaves out).
#include "commands/command_modules.h"
#include "engine/drives.h"
#include "engine/folder_tree.h"
#include "engine/models_json.h"

namespace kova::commands {
namespace {

Reply list_drives(const Args&, CommandEnv&) {
  return Reply::value(models::to_json(drives::get_available_drives()));
}

Reply list_quick_folders(const Args&, CommandEnv&) {
  return Reply::value(models::to_json(drives::get_quick_folders()));
}

Reply scan_folder(const Args& args, CommandEnv&) {
  const auto path = args.required<std::string>("path");
  const auto depth = args.optional<std::uint64_t>("depth").value_or(1);
  return Reply::value(models::to_json(scanner::scan_folder_tree(path, depth)));
}

}  // namespace

void register_listing_commands(CommandTable& table) {
  table.add({"list_drives", Runs::Sync, list_drives});
  table.add({"list_quick_folders", Runs::Sync, list_quick_folders});
  table.add({"scan_folder", Runs::Sync, scan_folder});
}

}  // namespace kova::commands
