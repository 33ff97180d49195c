// Sizing what the user selected. Nothing here fails: what does not exist or
// cannot be read counts as nothing. A selection can hold a whole disk, so the
// sizing runs on a lane of its own, off the event loop; the lane keeps the
// order of the calls, so the page still gets its totals in the order it asked.
#include <functional>
#include <string>
#include <vector>

#include "commands/command_modules.h"
#include "engine/exclusions.h"
#include "engine/format_bytes.h"
#include "engine/models_json.h"
#include "engine/selection_size.h"
#include "platform/file_stat.h"
#include "platform/paths.h"

namespace kova::commands {
namespace {

models::PathStats nothing() { return models::PathStats{0, 0, "0 B"}; }

// One selected item. A file is tested against the patterns by its own name
// and sized directly; anything else goes through the selection sizing, which
// normalises the path and walks a folder under the patterns.
models::PathStats size_of_path(const std::string& path, const std::vector<std::string>& exclusions) {
  const auto metadata = platform::stat_path(path, true);
  if (!metadata) return nothing();
  if (metadata->kind != platform::FileKind::Regular) return scanner::calculate_paths_size({path}, exclusions);

  if (sync_engine::is_entry_excluded(path, platform::final_component(path), exclusions)) return nothing();
  // The length is read again: the file may have changed or gone since.
  const auto now = platform::stat_path(path, true);
  const std::uint64_t length = now ? now->size : 0;
  return models::PathStats{1, length, scanner::format_bytes(length)};
}

// The arguments are read on the calling thread, the sizing is done on the lane.
Started on_selection_lane(std::function<Reply()> work) { return Deferred{Pool::Lane, std::move(work), "", "selection"}; }

Started get_path_size(const Args& args, CommandEnv&) {
  auto path = args.required<std::string>("path");
  auto exclusions = args.optional<std::vector<std::string>>("exclusions").value_or(std::vector<std::string>{});
  return on_selection_lane([path = std::move(path), exclusions = std::move(exclusions)] {
    return Reply::value(models::to_json(size_of_path(path, exclusions)));
  });
}

Started calculate_selection_size(const Args& args, CommandEnv&) {
  auto paths = args.required<std::vector<std::string>>("paths");
  auto exclusions = args.optional<std::vector<std::string>>("exclusions").value_or(std::vector<std::string>{});
  return on_selection_lane([paths = std::move(paths), exclusions = std::move(exclusions)] {
    return Reply::value(models::to_json(scanner::calculate_paths_size(paths, exclusions)));
  });
}

}  // namespace

void register_size_commands(CommandTable& table) {
  table.add({"calculate_selection_size", Runs::Async, calculate_selection_size});
  table.add({"get_path_size", Runs::Async, get_path_size});
}

}  // namespace kova::commands
