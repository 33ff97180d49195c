/*
 * Builds the application's command table by having each module register its commands in turn,
 * ending with the updater's.
 */
#include "commands/command_table.h"

#include "commands/command_modules.h"
#include "updater/update_commands.h"

namespace kova::commands {

CommandTable build_command_table() {
  CommandTable table;
  // Order matters only for a repeated name: CommandTable::add replaces the existing entry, so the
  // later registration wins.
  register_listing_commands(table);
  register_size_commands(table);
  register_dialog_commands(table);
  register_run_commands(table);
  register_state_commands(table);
  register_profile_file_commands(table);
  register_open_path_commands(table);
  register_log_viewer_commands(table);
  // The updater's commands.
  updater::register_update_commands(table);
  return table;
}

}  // namespace kova::commands
