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

Started scan_folder(const Args& args, CommandEnv&) {
  auto path = args.required<std::string>("path");
  const auto depth = args.optional<std::uint64_t>("depth").value_or(1);
  const auto sizes = args.optional<bool>("sizes").value_or(true) ? scanner::FolderSizes::Walked
                                                                 : scanner::FolderSizes::Left;
  return Deferred{Pool::Lane,
                  [path = std::move(path), depth, sizes] {
                    return Reply::value(models::to_json(scanner::scan_folder_tree(path, depth, sizes)));
                  },
                  "", "listing"};
}

Started folder_sizes(const Args& args, CommandEnv& env) {
  auto paths = args.required<std::vector<std::string>>("paths");
  Deferred sizing{Pool::Own, {}, ""};
  sizing.start = [&env, paths = std::move(paths)](ReplyFn reply) mutable {
    Host& host = env.host;
    env.folder_sizes.submit(
        std::move(paths),
        [&host](const models::FolderSize& size) { host.emit("folder-size", models::to_json(size)); },
        [reply = std::move(reply)](std::vector<models::FolderSize> sizes) {
          reply(Reply::value(models::to_json(sizes)));
        });
  };
  return sizing;
}

}  // namespace

void register_listing_commands(CommandTable& table) {
  table.add({"list_drives", Runs::Sync, list_drives});
  table.add({"list_quick_folders", Runs::Sync, list_quick_folders});
  table.add({"scan_folder", Runs::Async, scan_folder});
  table.add({"folder_sizes", Runs::Async, folder_sizes});
}

}  // namespace kova::commands
