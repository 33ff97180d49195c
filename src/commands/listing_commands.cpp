// The listings the folder browser starts from; they only forward to the
// engine, which never fails a listing (what it cannot read it leaves out).
//
// A listing can take long (a folder of many entries, a slow disk), and its
// folder sizes far longer: scan_folder runs on a lane of its own, off the
// event loop, and can leave the sizes out; folder_sizes then works them out
// in the background and tells each one with the event `folder-size` as it
// comes.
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
  const bool sizes = args.optional<bool>("sizes").value_or(true);
  return Reply::value(models::to_json(
      scanner::scan_folder_tree(path, depth, sizes ? scanner::FolderSizes::Walked : scanner::FolderSizes::Left)));
}

void folder_sizes(const Args& args, CommandEnv& env, ReplyFn reply) {
  auto paths = args.required<std::vector<std::string>>("paths");
  Host& host = env.host;
  env.folder_sizes.submit(
      std::move(paths), [&host](const models::FolderSize& size) { host.emit("folder-size", models::to_json(size)); },
      [reply = std::move(reply)](std::vector<models::FolderSize> sizes) {
        reply(Reply::value(models::to_json(sizes)));
      });
}

}  // namespace

void register_listing_commands(CommandTable& table) {
  table.add({"list_drives", Runs::Sync, list_drives});
  table.add({"list_quick_folders", Runs::Sync, list_quick_folders});
  table.add(CommandSpec::on_lane("scan_folder", "listing", scan_folder));
  table.add(CommandSpec::deferred_reply("folder_sizes", folder_sizes));
}

}  // namespace kova::commands
